import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { invoke } from "@platform/core";
import { LauncherApp } from "./LauncherApp";

vi.mock("@platform/core", () => ({ invoke: vi.fn() }));
const invokeMock = vi.mocked(invoke);

function output(id: string): HTMLElement {
  const el = document.getElementById(id);
  if (!el) throw new Error(`no #${id}`);
  return el;
}

describe("bridge page", () => {
  beforeEach(() => invokeMock.mockReset());

  it.each([
    { answer: true, shown: "true" },
    { answer: false, shown: "false" },
  ])("asks the host whether quake2.exe exists and shows $shown", async ({ answer, shown }) => {
    invokeMock.mockResolvedValueOnce(answer);
    render(<LauncherApp />);
    await userEvent.click(screen.getByRole("button", { name: "quake2.exe?" }));

    expect(invokeMock).toHaveBeenCalledExactlyOnceWith("file_exists", { path: "quake2.exe" });
    await waitFor(() => expect(output("check-game-result")).toHaveAttribute("data-state", "resolved"));
    expect(output("check-game-result")).toHaveTextContent(new RegExp(`^${shown}$`));
  });

  it("shows a rejection's plain text, not an Error wrapper", async () => {
    invokeMock.mockRejectedValueOnce("Command no_such_command not found");
    render(<LauncherApp />);
    await userEvent.click(screen.getByRole("button", { name: "no_such_command" }));

    expect(invokeMock).toHaveBeenCalledExactlyOnceWith("no_such_command", {});
    await waitFor(() => expect(output("call-unknown-result")).toHaveAttribute("data-state", "rejected"));
    expect(output("call-unknown-result").textContent).toBe("Command no_such_command not found");
  });

  it("shows the waiting state until the answer arrives", async () => {
    let answer!: (v: unknown) => void;
    invokeMock.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    render(<LauncherApp />);
    await userEvent.click(screen.getByRole("button", { name: "quake2.exe?" }));
    expect(output("check-game-result")).toHaveAttribute("data-state", "waiting");

    answer(true);
    await waitFor(() => expect(output("check-game-result")).toHaveTextContent("true"));
  });

  it("renders the compiled-in remote folder and the logo from the page's own origin", () => {
    render(<LauncherApp />);
    expect(output("remote-files-base").textContent).toBe("http://127.0.0.1:18481/zarn-bucket/assets/");
    expect(screen.getByRole("img", { name: "Zarn Morvik" })).toHaveAttribute("src", "/logo-zarn-temp.svg");
  });
});
