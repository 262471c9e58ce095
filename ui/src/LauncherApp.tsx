import { useState } from "react";
import { invoke } from "@platform/core";
import { remoteFilesBase } from "./build-settings";

// A plain page that proves the bridge; the real screens replace it.

type Answer = { state: "idle" } | { state: "waiting" } | { state: "resolved"; value: unknown } | { state: "rejected"; error: string };

function show(answer: Answer): string {
  switch (answer.state) {
    case "idle":
      return "";
    case "waiting":
      return "…";
    case "resolved":
      return JSON.stringify(answer.value);
    case "rejected":
      return answer.error;
  }
}

function useCall(): [Answer, (cmd: string, args: Record<string, unknown>) => void] {
  const [answer, setAnswer] = useState<Answer>({ state: "idle" });
  const call = (cmd: string, args: Record<string, unknown>) => {
    setAnswer({ state: "waiting" });
    invoke(cmd, args).then(
      (value: unknown) => setAnswer({ state: "resolved", value }),
      (error: unknown) => setAnswer({ state: "rejected", error: String(error) }),
    );
  };
  return [answer, call];
}

export function LauncherApp() {
  const [exists, checkExists] = useCall();
  const [unknown, callUnknown] = useCall();

  return (
    <main className="bridge-page">
      <header>
        <img src="/logo-zarn-temp.svg" alt="Zarn Morvik" width={48} height={48} />
        <h1>Zarn Launcher</h1>
      </header>
      <section>
        <button id="check-game" onClick={() => checkExists("file_exists", { path: "quake2.exe" })}>
          quake2.exe?
        </button>
        <output id="check-game-result" data-state={exists.state}>
          {show(exists)}
        </output>
      </section>
      <section>
        <button id="call-unknown" onClick={() => callUnknown("no_such_command", {})}>
          no_such_command
        </button>
        <output id="call-unknown-result" data-state={unknown.state}>
          {show(unknown)}
        </output>
      </section>
      <p id="remote-files-base">{remoteFilesBase}</p>
    </main>
  );
}
