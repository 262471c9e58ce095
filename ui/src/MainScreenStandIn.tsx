import { useState } from "react";
import { useHost } from "./host";
import { ServerList, type ServerEntry } from "./ServerList";

// Until the main screen lands: the server browser with the main button's join mode, so that
// the browser can be driven end to end. Goes away with the main screen.
export function MainScreenStandIn() {
  const host = useHost();
  const [selectedServer, setSelectedServer] = useState<ServerEntry | null>(null);
  const join = () => {
    if (selectedServer) void host.spawn("abrir_quake2", ["+connect", `${selectedServer.ip}:${selectedServer.port}`]);
  };
  return (
    // Readable on the transparent window until the style sheet covers the browser.
    <div className="ops-panel" style={{ background: "#14181f", color: "#d8dee9", font: "14px sans-serif", padding: 12 }}>
      <ServerList onServerSelect={setSelectedServer} />
      <div className="action-wrapper">
        <button className="deploy-btn" onClick={join}>
          <span className="btn-text">{selectedServer ? "DEPLOY TO BATTLEFIELD" : "LAUNCH ZARN"}</span>
        </button>
      </div>
    </div>
  );
}
