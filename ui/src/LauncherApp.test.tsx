import { act, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { footer } from "./build-settings";
import { HostContext } from "./host";
import { LauncherApp } from "./LauncherApp";
import type { ServerConfig } from "./ServerList";
import { captureConsole, FakeHost, type HostCall, json } from "./testing/fake-host";

const EXE = { path: "quake2.exe", size: 1, hash: "ab".repeat(32) };

interface Setup {
  remote?: unknown;
  // Answers the remote manifest's fetch itself (to hold it, say).
  remoteFetch?: () => unknown;
  missing?: string[];
  exe?: boolean | (() => unknown);
  exists?: () => unknown;
  servers?: ServerConfig[];
  spawn?: (args: string[]) => unknown;
}

function row(ip: string, port: number, name = `Server ${ip}:${port}`): ServerConfig {
  return { ip, port, name, map: "q2dm1", players: 1, max_players: 16 };
}

function launcher(s: Setup = {}) {
  const consoleLines = captureConsole();
  const host = new FakeHost((c: HostCall) => {
    switch (c.kind) {
      case "pageFetch":
        return json({ version: "1.0.1", files: [] });
      case "httpFetch":
        if (s.remoteFetch) return s.remoteFetch();
        return json(s.remote ?? { version: "1.0.1", motd: "hola", files: [{ path: "zarn/a", size: 1 }, EXE] });
      case "spawn":
        return s.spawn ? s.spawn(c.args as string[]) : { pid: 4242 };
      case "call":
        if (c.name === "fetch_q2servers") return s.servers ?? [];
        if (c.name === "check_files_existence") return s.missing ?? [];
        if (c.name === "verify_file_hash") return typeof s.exe === "function" ? s.exe() : (s.exe ?? true);
        if (c.name === "file_exists") return s.exists ? s.exists() : false;
        // A run that fails leaves no reload timer behind the test.
        if (c.name === "download_file") throw "HTTP status client error (404 Not Found) for url (x)";
        return new Promise(() => {}); // commands of the server list stay unanswered
      default:
        return undefined;
    }
  });
  const view = render(
    <HostContext.Provider value={host}>
      <LauncherApp />
    </HostContext.Provider>,
  );
  const status = () => view.container.querySelector(".status-value")!;
  const button = () => view.container.querySelector(".deploy-btn")!;
  return { host, view, status, button, consoleLines };
}

const READY = "JUEGO ACTUALIZADO. LISTO PARA EL COMBATE SOLDADO.";

describe("LauncherApp layout", () => {
  it("shows the initial state in document order, before any answer", () => {
    const host = new FakeHost(() => new Promise(() => {}));
    const { container } = render(
      <HostContext.Provider value={host}>
        <LauncherApp />
      </HostContext.Provider>,
    );
    const root = container.firstElementChild!;
    expect(root.className).toBe("container");
    expect([...root.children].map((e) => e.className)).toEqual(["scanlines", "vignette", "header-bar", "main-grid", "footer-bar"]);
    expect([...container.querySelector(".header-bar")!.children].map((e) => e.className)).toEqual(["app-status", "window-controls"]);
    expect(container.querySelector(".app-status")!.innerHTML).toBe('<span class="status-dot"></span> SYSTEM ONLINE // vCargando...');
    expect([...container.querySelectorAll(".window-controls button")].map((b) => [b.className, b.textContent])).toEqual([
      ["control-btn minimize", "—"],
      ["control-btn close", "X"],
    ]);
    expect(screen.getByRole("img", { name: "Zarn Morvik" })).toHaveAttribute("src", "/logo-zarn-temp.svg");
    expect(screen.getByRole("img").className).toBe("community-logo");
    expect([...container.querySelectorAll(".hero-section :is(h1, h2, h3, h4, h5, h6)")].map((h) => `${h.tagName} ${h.textContent}`)).toEqual([
      "H2 ZARN BRISVEL",
      "H3 MORVIK COMMUNITY",
      "H4 OPERATION LOG",
    ]);
    expect([...container.querySelector(".hero-section")!.children].map((e) => e.className)).toEqual([
      "community-logo",
      "hero-text",
      "panel-header",
      "terminal-log",
      "status-display",
    ]);
    expect(container.querySelector(".hero-text h2")).not.toBeNull();
    expect(container.querySelector(".panel-header h4")).not.toBeNull();
    expect([...container.querySelectorAll(".terminal-log .log-entry")].map((e) => e.textContent)).toEqual([
      "Initializing system core... OK",
      "Establishing secure connection... CONNECTED",
    ]);
    expect(container.querySelectorAll(".log-entry .text-green")).toHaveLength(2);
    expect([...container.querySelector(".status-display")!.children].map((e) => [e.className, e.textContent])).toEqual([
      ["status-label", "CURRENT STATUS"],
      ["status-value normal", "INICIANDO SISTEMA..."],
    ]);
    const grid = container.querySelector(".main-grid")!;
    expect([...grid.children].map((e) => e.className)).toEqual(["hero-section", "ops-panel"]);
    const ops = container.querySelector(".ops-panel")!;
    expect([...ops.children].map((e) => e.className)).toEqual(["server-list-container", "action-wrapper"]);
    const button = container.querySelector(".action-wrapper > button")!;
    expect(button.className).toBe("deploy-btn");
    expect([...button.children].map((e) => e.className)).toEqual(["btn-content", "btn-decor"]);
    expect(button.querySelector(".btn-content")!.innerHTML).toBe('<span class="btn-icon">⚔</span><span class="btn-text">LAUNCH ZARN</span>');
  });

  it("marks the header and its status text as drag regions, nothing else", async () => {
    const { view, status } = launcher();
    await waitFor(() => expect(status().textContent).toBe(READY));
    const marked = [...view.container.querySelectorAll("[data-zarn-drag-region]")];
    expect(marked.map((e) => [e.className, e.getAttribute("data-zarn-drag-region")])).toEqual([
      ["header-bar", "true"],
      ["app-status", "true"],
    ]);
  });

  it("opens the four footer links through the host, without navigating, and shows the credit line", async () => {
    const { host, view } = launcher();
    const items = [...view.container.querySelectorAll(".social-links .social-item")];
    expect(items.map((e) => e.textContent)).toEqual(["MAIL", footer.webLabel, "GITHUB", "DISCORD"]);
    for (const item of items) {
      expect(item.querySelector("svg.icon")).toHaveAttribute("width", "14");
      await userEvent.click(item);
    }
    expect(host.named("open").map((c) => c.name)).toEqual([footer.mail, footer.web, footer.code, footer.chat]);
    expect(window.location.href).toBe("http://localhost:3000/");
    expect(view.container.querySelector(".footer-bar > .footer-copyright")!.textContent).toBe(footer.credit);
  });

  it("minimises and closes the window from the header buttons", async () => {
    const { host } = launcher();
    await userEvent.click(screen.getByRole("button", { name: "—" }));
    await userEvent.click(screen.getByRole("button", { name: "X" }));
    expect(host.calls.filter((c) => c.kind === "minimize" || c.kind === "close").map((c) => c.kind)).toEqual(["minimize", "close"]);
  });
});

describe("LauncherApp after the start-up check", () => {
  it.each([
    { name: "ready", s: {}, status: READY, style: "normal", message: false, mode: "LAUNCH ZARN" },
    { name: "executable differs", s: { exe: false }, status: "EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN", style: "alert", message: true, mode: "INICIAR UPDATE" },
    { name: "files missing", s: { missing: ["zarn/a"] }, status: "VERIFICANDO EJECUTABLE DEL JUEGO...", style: "alert", message: true, mode: "INICIAR UPDATE" },
    { name: "versions differ, no message", s: { remote: { version: "1.0.2", files: [] } }, status: "VERIFICANDO EJECUTABLE DEL JUEGO...", style: "alert", message: false, mode: "INICIAR UPDATE" },
    { name: "no connection", s: { remote: "<html>" }, status: "ERROR DE CONEXIÓN", style: "normal", message: false, mode: "LAUNCH ZARN" },
  ] satisfies { name: string; s: Setup; status: string; style: string; message: boolean; mode: string }[])(
    "$name", async ({ s, status, style, message, mode }) => {
      const r = launcher(s);
      await waitFor(() => expect(r.status().textContent).toBe(status));
      await act(async () => {});
      expect(r.status().className).toBe(`status-value ${style}`);
      expect(r.view.container.querySelector(".app-status")!.textContent).toBe(" SYSTEM ONLINE // v1.0.1");
      const line = r.view.container.querySelector(".remote-msg");
      expect(line?.textContent ?? null).toBe(message ? "HQ_TRANSMISSION: hola" : null);
      expect(r.button().querySelector(".btn-text")!.textContent).toBe(mode);
    },
  );

  it("shows a remote message as plain text", async () => {
    const motd = '<img src=x onerror="window.__hit=1"><b>bold</b>';
    const r = launcher({ remote: { version: "9", motd, files: [] } });
    await waitFor(() => expect(r.view.container.querySelector(".remote-msg")).not.toBeNull());
    const line = r.view.container.querySelector(".remote-msg")!;
    expect(line.innerHTML).toBe('<span class="prefix">HQ_TRANSMISSION:</span> &lt;img src=x onerror="window.__hit=1"&gt;&lt;b&gt;bold&lt;/b&gt;');
    expect(r.view.container.querySelectorAll("img")).toHaveLength(1);
  });
});

describe("LauncherApp start order", () => {
  it("issues the server list's first load, then the embedded manifest's read, in the same turn, once each", async () => {
    const host = new FakeHost(() => new Promise(() => {}));
    render(
      <HostContext.Provider value={host}>
        <LauncherApp />
      </HostContext.Provider>,
    );
    expect(host.calls.slice(0, 2).map((c) => [c.kind, c.name, c.args])).toEqual([
      ["call", "fetch_q2servers", {}],
      ["pageFetch", "/version.json", undefined],
    ]);
    await act(async () => {});
    expect(host.named("call", "fetch_q2servers")).toHaveLength(1);
    expect(host.named("pageFetch")).toHaveLength(1);
  });
});

describe("LauncherApp main button", () => {
  const pick = async (name: string) => userEvent.click(await screen.findByText(name));
  const back = () => userEvent.click(screen.getByRole("button", { name: "← BACK TO LIST" }));

  it("switches mode by the picked server and the pending update, and each press does its mode's action", async () => {
    const r = launcher({ exe: false, servers: [row("10.0.0.5", 27910, "Alpha")] });
    await waitFor(() => expect(r.status().className).toBe("status-value alert"));
    const mode = () => [r.button().className, r.button().querySelector(".btn-icon")!.textContent, r.button().querySelector(".btn-text")!.textContent];
    expect(mode()).toEqual(["deploy-btn update-mode", "⚠", "INICIAR UPDATE"]);

    await pick("Alpha");
    expect(mode()).toEqual(["deploy-btn deploy-mode", "⚔", "DEPLOY TO BATTLEFIELD"]);
    expect(r.view.container.querySelector(".remote-msg")).not.toBeNull();
    await userEvent.click(r.button());
    expect(r.host.named("spawn").map((c) => [c.name, c.args])).toEqual([["abrir_quake2", ["+connect", "10.0.0.5:27910"]]]);
    expect(r.consoleLines).toContainEqual(["log", "Joining 10.0.0.5:27910..."]);
    expect(r.status().textContent).toBe("EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN");

    await back();
    expect(mode()).toEqual(["deploy-btn update-mode", "⚠", "INICIAR UPDATE"]);
    await userEvent.click(r.button());
    // The update works on the queue of the press: the executable.
    await waitFor(() => expect(r.host.named("call", "download_file")).toHaveLength(1));
    expect(r.host.named("call", "verify_file_hash").at(-1)!.args).toEqual({ path: "quake2.exe", expectedHash: EXE.hash });
  });

  it("launches with +set game zarn and shows the process id", async () => {
    let started!: (child: { pid: number }) => void;
    const r = launcher({ spawn: () => new Promise((resolve) => (started = resolve)) });
    await waitFor(() => expect(r.status().textContent).toBe(READY));
    await userEvent.click(r.button());
    expect(r.host.named("spawn").map((c) => [c.name, c.args])).toEqual([["abrir_quake2", ["+set", "game", "zarn"]]]);
    expect(r.status().textContent).toBe("LANZANDO JUEGO...");
    await act(async () => started({ pid: 4242 }));
    await waitFor(() => expect(r.status().textContent).toBe("JUEGO INICIADO (PID: 4242)"));
    expect(r.consoleLines).toContainEqual(["log", "Juego lanzado con PID:", 4242]);
    expect(r.button().querySelector(".btn-text")!.textContent).toBe("LAUNCH ZARN");
  });

  it("launches during the start-up check, whose next text then takes the status box", async () => {
    let answer!: (r: Response) => void;
    const r = launcher({ remoteFetch: () => new Promise((resolve) => (answer = resolve)) });
    await waitFor(() => expect(r.status().textContent).toBe("CONTACTANDO LOS CUARTELES GENERALES de ZARN MORVIK..."));
    await userEvent.click(r.button());
    expect(r.host.named("spawn").map((c) => c.args)).toEqual([["+set", "game", "zarn"]]);
    await waitFor(() => expect(r.status().textContent).toBe("JUEGO INICIADO (PID: 4242)"));
    await act(async () => answer(json({ version: "1.0.1", files: [EXE] })));
    await waitFor(() => expect(r.status().textContent).toBe(READY));
  });

  it("updates the queue as it stood at the press: an executable found damaged afterwards is not in the run", async () => {
    let verdict!: (passed: boolean) => void;
    let exists!: (present: boolean) => void;
    const r = launcher({
      missing: ["zarn/a"],
      exe: () => new Promise((resolve) => (verdict = resolve)),
      exists: () => new Promise((resolve) => (exists = resolve)),
    });
    await waitFor(() => expect(r.status().textContent).toBe("VERIFICANDO EJECUTABLE DEL JUEGO..."));
    await userEvent.click(r.button());
    // The run waits on its first entry while the check appends the executable.
    await act(async () => verdict(false));
    expect(r.status().textContent).toBe("EJECUTABLE DEL JUEGO REQUIERE ACTUALIZACIÓN");
    await act(async () => exists(false));
    await waitFor(() => expect(r.status().textContent).toBe("ERROR EN ACTUALIZACIÓN: FALLARON: zarn/a"));
    await act(async () => {});
    expect(r.host.calls.filter((c) => c.kind === "call").map((c) => [c.name, (c.args as { path?: string }).path])).toEqual([
      ["fetch_q2servers", undefined],
      ["check_files_existence", undefined],
      ["verify_file_hash", "quake2.exe"],
      ["file_exists", "zarn/a"],
      ["download_file", "zarn/a"],
    ]);
  });

  it.each([
    { error: "program not allowed on the configured shell scope: abrir_quake2", shown: "ERROR: program not allowed on the configured shell scope: abrir_quake2" },
    { error: new Error("No such file or directory (os error 2)"), shown: "ERROR: No such file or directory (os error 2)" },
  ])("shows a failed launch as $shown and lets the next press try again", async ({ error, shown }) => {
    const r = launcher({ spawn: () => Promise.reject(error) });
    await waitFor(() => expect(r.status().textContent).toBe(READY));
    await userEvent.click(r.button());
    await waitFor(() => expect(r.status().textContent).toBe(shown));
    expect(r.consoleLines).toContainEqual(["error", "Error al lanzar juego:", error]);
    await userEvent.click(r.button());
    expect(r.host.named("spawn")).toHaveLength(2);
  });

  it("alerts a failed join and leaves the status box alone", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const r = launcher({ servers: [row("10.0.0.5", 27910, "Alpha")], spawn: () => Promise.reject("quake2.exe: not found") });
    await waitFor(() => expect(r.status().textContent).toBe(READY));
    await pick("Alpha");
    await userEvent.click(r.button());
    await waitFor(() => expect(alert).toHaveBeenCalledWith("Error launching game: quake2.exe: not found"));
    expect(r.consoleLines).toContainEqual(["error", "Failed to launch game:", "quake2.exe: not found"]);
    expect(r.status().textContent).toBe(READY);
  });

  it.each([
    ["127.0.0.1;quit", 27910],
    ["1.2.3.4 +exec evil.cfg", 27910],
    ["host\nquit", 27910],
    ["", 27910],
    ["[::1]", 27910],
    ["10.0.0.5", 0],
    ["10.0.0.5", 65536],
    ["10.0.0.5", 27910.5],
    ["10.0.0.5", "27910;quit"],
  ] as [string, number][])("refuses to join %j port %j: alert, nothing started", async (ip, port) => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    const r = launcher({ servers: [row(ip, port, "Crafted")] });
    await pick("Crafted");
    await userEvent.click(r.button());
    await waitFor(() => expect(alert).toHaveBeenCalledTimes(1));
    expect(alert.mock.calls[0][0]).toMatch(/^Error launching game: /);
    expect(r.host.named("spawn")).toEqual([]);
    expect(r.consoleLines.some((l) => l[0] === "error" && l[1] === "Failed to launch game:")).toBe(true);
  });

  it.each([["zarn-eu.example-host.net", 1], ["192.168.1.20", 65535]] as [string, number][])(
    "joins %s port %d", async (ip, port) => {
      const r = launcher({ servers: [row(ip, port, "Fine")] });
      await pick("Fine");
      await userEvent.click(r.button());
      expect(r.host.named("spawn").map((c) => c.args)).toEqual([["+connect", `${ip}:${port}`]]);
    },
  );
});
