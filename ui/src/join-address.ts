// The game reads its command line as console commands, and a server's address comes from a
// scraped page: only a plain host name or IPv4 literal and a real port are passed on.
const HOST = /^[A-Za-z0-9.-]+$/;

export function isJoinableAddress(ip: unknown, port: unknown): boolean {
  return (
    typeof ip === "string" &&
    HOST.test(ip) &&
    typeof port === "number" &&
    Number.isInteger(port) &&
    port >= 1 &&
    port <= 65535
  );
}

// "ip:port", as the list shows a server and the game is told to connect.
export function serverAddress(e: { ip: string; port: number }): string {
  return `${e.ip}:${e.port}`;
}
