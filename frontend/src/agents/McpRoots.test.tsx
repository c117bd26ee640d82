// The choice of folders a server may see, against a fake back end: nothing is ticked
// until the user ticks it, what is saved is exactly what is ticked, a refused folder is
// told in the page's words, and a saved folder that left the workspace is named and
// dropped.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import type { McpServer } from "../ipc/agents";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { McpRoots } from "./McpRoots";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const files = { id: "mcp-files", name: "files", transport: "stdio", command: "node", enabled: true } as McpServer;
const choices = [
  { path: "/ws", relative: "" },
  { path: "/ws/drafts", relative: "drafts" },
  { path: "/ws/media", relative: "media" },
];

// A back end that keeps the saved folders, refusing the ones `refuse` names.
function backend(saved: { path: string; relative: string; inside: boolean }[], refuse = new Map<string, string>()) {
  return new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (channel === "mcp:roots") return { success: true, workspace: "/ws", folders: saved, choices };
    if (channel === "mcp:set-roots") {
      const folders = (payloadOf(args) as { folders: string[] }).folders;
      const refused = folders.find((folder) => refuse.has(folder));
      if (refused) return { success: false, error: refuse.get(refused) };
      saved = folders.map((path) => ({ path, relative: path.replace(/^\/ws\/?/, ""), inside: true }));
      return { success: true, folders, notified: false };
    }
    return { success: true };
  }).install();
}

const sent = (bridge: FakeBridge) =>
  bridge.calls.filter((call) => channelOf(call.args) === "mcp:set-roots").map((call) => payloadOf(call.args));

describe("the folders an MCP server may see", () => {
  it("offers the workspace and its folders, none ticked, and saves exactly the ticked ones", async () => {
    const user = userEvent.setup();
    const bridge = backend([]);
    render(<McpRoots server={files} />);
    await user.click(await screen.findByText(t("agents.mcp.roots.legend", { name: "files" })));
    expect((await screen.findByRole("status")).textContent).toBe(t("agents.mcp.roots.none"));
    const boxes = screen.getAllByRole("checkbox");
    expect(boxes).toHaveLength(3);
    expect(boxes.every((box) => box.getAttribute("aria-checked") === "false")).toBe(true);

    await user.click(screen.getByRole("checkbox", { name: "drafts" }));
    await user.click(screen.getByRole("checkbox", { name: /整个工作区/ }));
    await user.click(screen.getByRole("button", { name: t("agents.mcp.roots.save") }));
    await screen.findByText(t("agents.mcp.roots.some", { count: 2 }), { selector: "[role=status]" });
    expect(sent(bridge)).toEqual([{ serverId: "mcp-files", folders: ["/ws/drafts", "/ws"] }]);

    // Unticking everything saves an empty choice, which is "none".
    await user.click(screen.getByRole("checkbox", { name: "drafts" }));
    await user.click(screen.getByRole("checkbox", { name: /整个工作区/ }));
    await user.click(screen.getByRole("button", { name: t("agents.mcp.roots.save") }));
    await screen.findByText(t("agents.mcp.roots.none"), { selector: "[role=status]" });
    expect(sent(bridge)[1]).toEqual({ serverId: "mcp-files", folders: [] });
  });

  it("tells a refused folder in the page's words and keeps the choice as it was", async () => {
    const user = userEvent.setup();
    const bridge = backend([], new Map([["../elsewhere", "`../elsewhere` is outside the workspace"]]));
    render(<McpRoots server={files} />);
    await user.click(await screen.findByText(t("agents.mcp.roots.legend", { name: "files" })));
    await user.type(await screen.findByLabelText(t("agents.mcp.roots.other")), "../elsewhere");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.roots.save") }));
    expect((await screen.findByRole("alert")).textContent).toContain(t("backend.mcp.rootOutside", { folder: "../elsewhere" }));
    expect(sent(bridge)).toEqual([{ serverId: "mcp-files", folders: ["../elsewhere"] }]);
    expect(screen.getByRole("status").textContent).toBe(t("agents.mcp.roots.none"));
  });

  it("names a saved folder that left the workspace, and saving drops it", async () => {
    const user = userEvent.setup();
    const bridge = backend([
      { path: "/ws/drafts", relative: "drafts", inside: true },
      { path: "/ws/old-link", relative: "", inside: false },
    ]);
    render(<McpRoots server={files} />);
    await user.click(await screen.findByText(t("agents.mcp.roots.legend", { name: "files" })));
    expect(await screen.findByText(t("agents.mcp.roots.gone", { folder: "/ws/old-link" }))).toBeTruthy();
    expect(screen.getByRole("checkbox", { name: "drafts" }).getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.roots.save") }));
    await screen.findByText(t("agents.mcp.roots.some", { count: 1 }), { selector: "[role=status]" });
    expect(sent(bridge)).toEqual([{ serverId: "mcp-files", folders: ["/ws/drafts"] }]);
  });
});
