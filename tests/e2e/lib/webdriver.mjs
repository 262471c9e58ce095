// WebKitGTK's own WebDriver in attach mode: the harness starts the launcher itself with an
// inspector server, and the driver connects to it instead of launching a browser.
import { createRequire } from "node:module";
import { Proc, fatal, freePort, waitFor } from "./process.mjs";

const require = createRequire(import.meta.url);
const { WebDriver } = require("selenium-webdriver");
const { Session } = require("selenium-webdriver/lib/session");
const { Capabilities } = require("selenium-webdriver/lib/capabilities");
const http = require("selenium-webdriver/http");

export const DRIVER_BINARY = process.env.ZARN_E2E_DRIVER ?? "WebKitWebDriver";

async function request(url, { method = "GET", body, timeout = 5_000 } = {}) {
  const res = await fetch(url, {
    method,
    headers: body ? { "Content-Type": "application/json; charset=utf-8" } : undefined,
    body: body ? JSON.stringify(body) : undefined,
    signal: AbortSignal.timeout(timeout),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {}
  return { status: res.status, json, text };
}

export async function startDriver({ port } = {}) {
  port ??= await freePort();
  const proc = new Proc(DRIVER_BINARY, [`--port=${port}`, "--host=127.0.0.1"], { name: "webdriver" });
  const url = `http://127.0.0.1:${port}`;
  try {
    await waitFor(async () => {
      if (!proc.running) throw fatal(`${DRIVER_BINARY} ended\n${proc.tail()}`);
      return (await request(`${url}/status`, { timeout: 1_000 })).json?.value?.ready !== undefined;
    }, { timeout: 10_000, what: `${DRIVER_BINARY} on port ${port}` });
  } catch (err) {
    await proc.stop();
    throw err;
  }
  return { proc, port, url };
}

// Opens a session on the launcher whose inspector server listens on targetAddress. A binary
// that does not allow automation makes the request hang, hence the time-out of its own.
export async function createSession(driverUrl, { targetAddress, browserName, timeout = 15_000 }) {
  const alwaysMatch = { "webkitgtk:browserOptions": { targetAddress } };
  if (browserName) alwaysMatch.browserName = browserName;
  let res;
  try {
    res = await request(`${driverUrl}/session`, {
      method: "POST",
      body: { capabilities: { alwaysMatch } },
      timeout,
    });
  } catch (err) {
    if (err.name === "TimeoutError") {
      throw new Error(
        `no WebDriver session within ${timeout} ms for ${targetAddress}: is this a test build (automation allowed)?`,
      );
    }
    throw err;
  }
  const value = res.json?.value;
  if (res.status !== 200 || !value?.sessionId) {
    throw new Error(`session refused (HTTP ${res.status}): ${value?.error ?? ""} ${value?.message ?? res.text}`);
  }
  const executor = new http.Executor(new http.HttpClient(driverUrl));
  const driver = new WebDriver(new Session(value.sessionId, new Capabilities(value.capabilities)), executor);
  return { driver, sessionId: value.sessionId, capabilities: value.capabilities };
}

// Ends a session without waiting forever on a launcher that is already gone.
export async function deleteSession(driverUrl, sessionId, timeout = 5_000) {
  try {
    await request(`${driverUrl}/session/${sessionId}`, { method: "DELETE", timeout });
  } catch {}
}
