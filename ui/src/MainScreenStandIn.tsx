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
    <div className="ops-panel">
      <ServerList onServerSelect={setSelectedServer} />
      <div className="action-wrapper">
        <button className="deploy-btn" onClick={join}>
          <span className="btn-text">{selectedServer ? "DEPLOY TO BATTLEFIELD" : "LAUNCH ZARN"}</span>
        </button>
      </div>
    </div>
  );
}
