// Starting the game through the shell scope's one entry, plainly or to join a server.
import type { Host } from "./host";
import { isJoinableAddress, serverAddress } from "./join-address";
import { errorText } from "./page-state";
import type { ServerEntry } from "./ServerList";

export const GAME_PROGRAM = "abrir_quake2";
export const LAUNCH_ARGS = ["+set", "game", "zarn"] as const;

export async function launchGame(host: Host, setStatusLine: (text: string) => void): Promise<void> {
  setStatusLine("LANZANDO JUEGO...");
  try {
    const child = await host.spawn(GAME_PROGRAM, [...LAUNCH_ARGS]);
    console.log("Juego lanzado con PID:", child.pid);
    setStatusLine(`JUEGO INICIADO (PID: ${child.pid})`);
  } catch (error) {
    console.error("Error al lanzar juego:", error);
    setStatusLine(`ERROR: ${errorText(error)}`);
  }
}

export async function joinServer(host: Host, entry: Pick<ServerEntry, "ip" | "port">): Promise<void> {
  const address = serverAddress(entry);
  console.log(`Joining ${address}...`);
  try {
    if (!isJoinableAddress(entry.ip, entry.port)) throw `not a server address: ${address}`;
    await host.spawn(GAME_PROGRAM, ["+connect", address]);
  } catch (error) {
    console.error("Failed to launch game:", error);
    window.alert(`Error launching game: ${String(error)}`);
  }
}
