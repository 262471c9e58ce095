// Stand-in for the server browser until it lands: the same prop and the same first load, a
// card per scraped row that can be picked, and a way back.
import { useEffect, useState } from "react";
import { useHost } from "./host";

export interface ServerConfig {
  ip: string;
  port: number;
  name: string | null;
  map: string | null;
  players: number | null;
  max_players: number | null;
}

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

export function ServerList({ onServerSelect }: { onServerSelect?: (entry: ServerEntry | null) => void }) {
  const host = useHost();
  const [servers, setServers] = useState<ServerEntry[]>([]);
  const [selected, setSelected] = useState<ServerEntry | null>(null);

  useEffect(() => {
    host.call<ServerConfig[]>("fetch_q2servers", {}).then(
      (rows) => setServers(Array.isArray(rows) ? rows.map((r) => ({ ...r, loading: false })) : []),
      (error) => console.error("Could not load remote servers:", error),
    );
  }, [host]);

  const select = (entry: ServerEntry | null) => {
    setSelected(entry);
    onServerSelect?.(entry);
  };

  if (selected) {
    return (
      <div className="server-list-container">
        <div className="server-detail-view">
          <button className="back-btn" onClick={() => select(null)}>
            ← BACK TO LIST
          </button>
          <h2 className="detail-server-name">{selected.name}</h2>
        </div>
      </div>
    );
  }
  return (
    <div className="server-list-container">
      <div className="server-grid">
        {servers.map((s, i) => (
          <div key={`${s.ip}:${s.port}-${i}`} className="server-card online" onClick={() => select(s)}>
            <span className="server-name">{s.name}</span> <span className="server-addr">{`${s.ip}:${s.port}`}</span>
          </div>
        ))}
      </div>
    </div>
  );
}
