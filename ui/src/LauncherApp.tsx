// The main screen: the page state, the layout, the main button and the footer links. The
// start-up check runs once after the first display, after the server list's first load.
import { type ComponentType, type MouseEvent, useEffect, useState } from "react";
import { footer } from "./build-settings";
import { checkInstallation } from "./checkInstallation";
import { useHost } from "./host";
import { ChatIcon, CodeHostIcon, MailIcon, WebIcon } from "./icons";
import { joinServer, launchGame } from "./launch";
import type { ManifestEntry } from "./manifest";
import { type ServerEntry, ServerList } from "./ServerList";
import { startUpdate } from "./startUpdate";

// The platform's page script drags the window from an element carrying this mark.
const DRAG_REGION = { "data-zarn-drag-region": "true" };

type Mode = "deploy" | "update" | "launch";

const MODES: Record<Mode, { className: string; icon: string; text: string }> = {
  deploy: { className: "deploy-btn deploy-mode", icon: "⚔", text: "DEPLOY TO BATTLEFIELD" },
  update: { className: "deploy-btn update-mode", icon: "⚠", text: "INICIAR UPDATE" },
  launch: { className: "deploy-btn", icon: "⚔", text: "LAUNCH ZARN" },
};

const LINKS: { label: string; target: string; Icon: ComponentType<{ size?: number; className?: string }> }[] = [
  { label: "MAIL", target: footer.mail, Icon: MailIcon },
  { label: footer.webLabel, target: footer.web, Icon: WebIcon },
  { label: "GITHUB", target: footer.code, Icon: CodeHostIcon },
  { label: "DISCORD", target: footer.chat, Icon: ChatIcon },
];

export function LauncherApp() {
  const host = useHost();
  const [filesToDownload, setFilesToDownload] = useState<ManifestEntry[]>([]);
  const [statusLine, setStatusLine] = useState("INICIANDO SISTEMA...");
  const [motdText, setMotdText] = useState("");
  const [needsUpdate, setNeedsUpdate] = useState(false);
  const [localVersion, setLocalVersion] = useState("Cargando...");
  const [selectedServer, setSelectedServer] = useState<ServerEntry | null>(null);

  // Runs after ServerList's own mount effect: its fetch_q2servers goes first, in the same turn.
  useEffect(() => {
    void checkInstallation(host, { setStatusLine, setNeedsUpdate, setFilesToDownload, setMotdText, setLocalVersion });
  }, [host]);

  const mode: Mode = selectedServer ? "deploy" : needsUpdate ? "update" : "launch";
  const button = MODES[mode];

  const onMainButton = () => {
    if (selectedServer) void joinServer(host, selectedServer);
    else if (needsUpdate) void startUpdate(host, { setStatusLine, setNeedsUpdate }, filesToDownload);
    else void launchGame(host, setStatusLine);
  };

  // Failures of the window buttons and the links are not shown.
  const ignore = () => {};
  const openLink = (target: string) => (e: MouseEvent) => {
    e.preventDefault();
    host.open(target).catch(ignore);
  };

  return (
    <div className="container">
      <div className="scanlines" />
      <div className="vignette" />
      <header className="header-bar" {...DRAG_REGION}>
        <div className="app-status" {...DRAG_REGION}>
          <span className="status-dot" />
          {" SYSTEM ONLINE // v"}
          {localVersion}
        </div>
        <div className="window-controls">
          <button className="control-btn minimize" onClick={() => host.minimize().catch(ignore)}>
            —
          </button>
          <button className="control-btn close" onClick={() => host.close().catch(ignore)}>
            X
          </button>
        </div>
      </header>

      <div className="main-grid">
        <div className="hero-section">
          <img className="community-logo" src="/logo-zarn-temp.svg" alt="Zarn Morvik" />
          <div className="hero-text">
            <h2>ZARN BRISVEL</h2>
            <h3>MORVIK COMMUNITY</h3>
          </div>
          <div className="panel-header">
            <h4>OPERATION LOG</h4>
          </div>
          <div className="terminal-log">
            <div className="log-entry">
              {"Initializing system core... "}
              <span className="text-green">OK</span>
            </div>
            <div className="log-entry">
              {"Establishing secure connection... "}
              <span className="text-green">CONNECTED</span>
            </div>
            {needsUpdate && motdText !== "" && (
              <div className="log-entry remote-msg">
                <span className="prefix">HQ_TRANSMISSION:</span> {motdText}
              </div>
            )}
          </div>
          <div className="status-display">
            <span className="status-label">CURRENT STATUS</span>
            <span className={`status-value ${needsUpdate ? "alert" : "normal"}`}>{statusLine}</span>
          </div>
        </div>

        <div className="ops-panel">
          <ServerList onServerSelect={setSelectedServer} />
          <div className="action-wrapper">
            <button className={button.className} onClick={onMainButton}>
              <span className="btn-content">
                <span className="btn-icon">{button.icon}</span>
                <span className="btn-text">{button.text}</span>
              </span>
              <span className="btn-decor" />
            </button>
          </div>
        </div>
      </div>

      <footer className="footer-bar">
        <div className="social-links">
          {LINKS.map(({ label, target, Icon }) => (
            <a key={label} className="social-item" href={target} onClick={openLink(target)}>
              <Icon size={14} className="icon" />
              <span>{label}</span>
            </a>
          ))}
        </div>
        <div className="footer-copyright">{footer.credit}</div>
      </footer>
    </div>
  );
}
