import { useEffect, useState } from "react";
import { RefreshCw } from "lucide-react";
import { type Host, useHost } from "./host";
import { serverAddress } from "./join-address";

// One game server as the scrape lists it (absent values arrive as null).
export interface ServerConfig {
  ip: string;
  port: number;
  name: string | null;
  map: string | null;
  players: number | null;
  max_players: number | null;
}

// A server's live status, as `query_server` answers it.
export interface ServerStatus {
  name: string;
  map: string;
  players: number;
  max_players: number;
  ping: number;
  players_list: string[];
}

export interface ServerEntry extends ServerConfig {
  status?: ServerStatus;
  loading: boolean;
  error?: string;
}

// Applies a change to the list as it is when the change is handled, not as it was when the
// call that led to it started: replies of several loads interleave.
export type ServersUpdate = (update: (current: ServerEntry[]) => ServerEntry[]) => void;

const OFFLINE = "Offline / Unreachable";

function hasScrapedName(row: ServerConfig): boolean {
  return typeof row.name === "string" && row.name !== "";
}

function entryOf(row: ServerConfig): ServerEntry {
  if (!hasScrapedName(row)) return { ...row, loading: true };
  const status: ServerStatus = {
    name: row.name as string,
    map: row.map === null || row.map === "" ? "Unknown" : row.map,
    players: row.players ?? 0,
    max_players: row.max_players ?? 0,
    ping: 0,
    players_list: [],
  };
  return { ...row, status, loading: false };
}

function sameServer(a: ServerConfig, b: ServerConfig): boolean {
  return a.ip === b.ip && a.port === b.port;
}

function sortKey(e: ServerEntry): number {
  return e.status ? e.status.players : -1;
}

export async function queryServerEntry(host: Host, setServers: ServersUpdate, entry: ServerEntry): Promise<void> {
  let status: ServerStatus;
  try {
    status = await host.call<ServerStatus>("query_server", { ip: entry.ip, port: entry.port });
  } catch (error) {
    console.error(`Error querying ${serverAddress(entry)}`, error);
    setServers((list) =>
      list.map((e) =>
        sameServer(e, entry) ? { ...e, loading: false, ...(hasScrapedName(e) ? {} : { error: OFFLINE }) } : e,
      ),
    );
    return;
  }
  setServers((list) =>
    list
      .map((e) => (sameServer(e, entry) ? { ...e, status, loading: false } : e))
      .sort((a, b) => sortKey(b) - sortKey(a)),
  );
}

export async function loadServers(host: Host, setServers: ServersUpdate): Promise<void> {
  let rows: unknown;
  try {
    rows = await host.call("fetch_q2servers", {});
  } catch (error) {
    console.error("Could not load remote servers:", error);
    return;
  }
  if (!Array.isArray(rows) || rows.length === 0) {
    console.warn("Remote list is empty.");
    setServers(() => []);
    return;
  }
  console.info("Loaded remote servers:", rows);
  const entries = (rows as ServerConfig[]).map(entryOf);
  setServers(() => entries);
  for (const entry of entries) void queryServerEntry(host, setServers, entry);
}

function RefreshButton({ onPress }: { onPress: () => void }) {
  return (
    <button className="refresh-btn" title="Refresh Intel" onClick={onPress}>
      <RefreshCw size={14} />
    </button>
  );
}

function shownName(e: ServerEntry, fallback: string): string {
  return e.status && e.status.name !== "" ? e.status.name : fallback;
}

function ServerCard({ entry, onChoose }: { entry: ServerEntry; onChoose: (e: ServerEntry) => void }) {
  const s = entry.status;
  let details;
  if (entry.loading) details = <div className="loading-bar" />;
  else if (entry.error !== undefined) details = <span className="error-text">FAIL</span>;
  else
    details = (
      <div className="detail-row">
        <span className="label">MAP:</span>
        <span className="value">{s?.map}</span>
      </div>
    );
  return (
    <div
      className={`server-card ${entry.error !== undefined ? "offline" : "online"}`}
      onClick={() => {
        if (!entry.loading) onChoose(entry);
      }}
    >
      <div className="server-header">
        <div className="server-info-col">
          <span className="server-name">{entry.loading ? "SCANNING..." : shownName(entry, "Unknown Outpost")}</span>
          <span className="server-addr">{serverAddress(entry)}</span>
        </div>
        <div className="server-stats-col">
          <div className="player-count-badge">
            <span className="value">
              {s ? s.players : "-"}
              <span className="divider">/</span>
              {s ? s.max_players : "-"}
            </span>
          </div>
        </div>
      </div>
      <div className="server-details">{details}</div>
    </div>
  );
}

function DetailView({ entry, onBack, onRefresh }: { entry: ServerEntry; onBack: () => void; onRefresh: () => void }) {
  const s = entry.status;
  const info: [string, string][] = [
    ["ADDRESS:", serverAddress(entry)],
    ["MAP:", s?.map ?? ""],
    ["PLAYERS:", `${s?.players ?? ""} / ${s?.max_players ?? ""}`],
  ];
  const names = s?.players_list ?? [];
  return (
    <div className="server-detail-view">
      <div className="detail-header">
        <button className="back-btn" onClick={onBack}>
          ← BACK TO LIST
        </button>
        <RefreshButton onPress={onRefresh} />
      </div>
      <div className="detail-content">
        <h2 className="detail-server-name">{shownName(entry, "Unknown Server")}</h2>
        <div className="detail-info-grid">
          {info.map(([label, value]) => (
            <div className="detail-info-item" key={label}>
              <span className="detail-label">{label}</span>
              <span className="detail-value">{value}</span>
            </div>
          ))}
        </div>
        <div className="detail-players-section">
          <h3>ACTIVE UNITS:</h3>
          {names.length > 0 ? (
            <div className="detail-player-grid">
              {names.map((name, i) => (
                <div className="detail-player-card" key={i}>
                  <span className="player-icon">●</span>
                  <span className="player-name">{name}</span>
                </div>
              ))}
            </div>
          ) : (
            <div className="no-players">No active units detected.</div>
          )}
        </div>
      </div>
    </div>
  );
}

export function ServerList({ onServerSelect }: { onServerSelect?: (entry: ServerEntry | null) => void }) {
  const host = useHost();
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [selected, setSelected] = useState<ServerEntry | null>(null);

  const refresh = () => void loadServers(host, setServers);
  const selectServer = (entry: ServerEntry | null) => {
    setSelected(entry);
    onServerSelect?.(entry);
  };

  // Once for the life of the page; later loads come only from the refresh buttons.
  useEffect(() => {
    void loadServers(host, setServers);
  }, []);

  return (
    <div className="server-list-container">
      {selected ? (
        <DetailView entry={selected} onBack={() => selectServer(null)} onRefresh={refresh} />
      ) : (
        <>
          <div className="section-header">
            <h3>Quake 2 Zarn Servers</h3>
            <RefreshButton onPress={refresh} />
          </div>
          <div className="server-grid">
            {servers.length === 0 ? (
              <div className="loading-message">Scanning deployment zones...</div>
            ) : (
              servers.map((entry, i) => (
                <ServerCard key={`${serverAddress(entry)}-${i}`} entry={entry} onChoose={selectServer} />
              ))
            )}
          </div>
        </>
      )}
    </div>
  );
}
