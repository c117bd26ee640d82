// The MCP panel over its store, against a fake back end: what a failed call shows, and
// that each change reads the list again.
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { setLanguage, t } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { McpPanel } from "./McpPanel";

afterEach(() => {
  cleanup();
  setLanguage("zh-CN");
  delete window.__VANTOR_IPC__;
});

const server = { id: "s1", name: "everything", transport: "stdio", command: "node", args: ["srv.js"], url: null, cwd: null, enabled: true };
const tools = { result: { tools: [{ name: "echo", description: "says it back" }, { name: "add" }] } };
const handshake = { jsonrpc: "2.0", id: 1, result: { protocolVersion: "2025-06-18", capabilities: {}, serverInfo: { name: "everything" } } };

function backEnd(answer: (channel: string, payload: unknown) => unknown) {
  return new FakeBridge((_command, args) => answer(channelOf(args), payloadOf(args))).install();
}

const sent = (bridge: FakeBridge, channel: string) => bridge.calls.filter((call) => channelOf(call.args) === channel).map((call) => payloadOf(call.args));

describe("the MCP panel", () => {
  it("shows a failed test on its row, in the back end's words, and the row's state as failed", async () => {
    const user = userEvent.setup();
    backEnd((channel) => {
      if (channel === "mcp:list") return { servers: [server], sessions: [] };
      if (channel === "mcp:test") return { success: false, error: "spawn node ENOENT" };
      return {};
    });
    render(<McpPanel />);
    const row = await screen.findByRole("listitem", { name: "everything" });
    expect(within(row).getByText(t("agents.mcp.idle"))).toBeTruthy();
    await user.click(within(row).getByRole("button", { name: t("agents.mcp.test") }));
    expect(await within(row).findByText(t("agents.mcp.failed"))).toBeTruthy();
    expect(within(row).getByText(/spawn node ENOENT/)).toBeTruthy();
  });

  it("words a row's failure when it is shown, so a language switch made after it changes it", async () => {
    const user = userEvent.setup();
    backEnd((channel) => {
      if (channel === "mcp:list") return { servers: [server], sessions: [] };
      if (channel === "mcp:test") return { success: false, error: "操作失败" };
      return {};
    });
    const { rerender } = render(<McpPanel />);
    const row = await screen.findByRole("listitem", { name: "everything" });
    await user.click(within(row).getByRole("button", { name: t("agents.mcp.test") }));
    expect((await within(row).findByRole("alert")).textContent).toBe("操作没有成功。");
    setLanguage("en");
    rerender(<McpPanel />);
    expect(within(row).getByRole("alert").textContent).toBe("That did not work.");
    expect(within(row).getByText("Connection failed")).toBeTruthy();
  });

  // The back end answers such a test as connected; the page does not.
  it.each([
    ["answers initialize with an error", { jsonrpc: "2.0", id: 1, error: { code: -32601, message: "Method not found: initialize" } }, "Method not found: initialize (-32601)"],
    ["answers initialize with no handshake", { jsonrpc: "2.0", id: 1, result: {} }, '{"jsonrpc":"2.0","id":1,"result":{}}'],
  ])("shows a program that %s as failed, never as connected, in the words of the page's language of the moment", async (_name, initializeResponse, answered) => {
    const user = userEvent.setup();
    backEnd((channel) => {
      if (channel === "mcp:list") return { servers: [server], sessions: [] };
      if (channel === "mcp:test") return { success: true, message: "连接成功", capabilities: { initializeResponse, toolsResponse: { error: { code: -32601 } } } };
      return {};
    });
    const { rerender } = render(<McpPanel />);
    const row = await screen.findByRole("listitem", { name: "everything" });
    await user.click(within(row).getByRole("button", { name: t("agents.mcp.test") }));
    expect(await within(row).findByText(t("agents.mcp.failed"))).toBeTruthy();
    expect(within(row).getByText("程序启动了，但它没有像 MCP 服务那样应答。")).toBeTruthy();
    expect(within(row).getByText(answered)).toBeTruthy();
    expect(within(row).queryByRole("region")).toBeNull();
    setLanguage("en");
    rerender(<McpPanel />);
    expect(within(row).getByText("The program started, but it did not answer as an MCP server.")).toBeTruthy();
  });

  it("reads the list again after a change and after a test, and saves every tool ticked as no list", async () => {
    const user = userEvent.setup();
    let enabled = true;
    let connected = false;
    const bridge = backEnd((channel) => {
      if (channel === "mcp:list") {
        return { servers: [{ ...server, enabled }], sessions: connected ? [{ serverId: "s1", toolCount: 2 }] : [] };
      }
      if (channel === "mcp:test") {
        connected = true;
        return { message: "connected", capabilities: { initializeResponse: handshake, toolsResponse: tools } };
      }
      if (channel === "mcp:disable") enabled = false;
      return {};
    });
    render(<McpPanel />);
    const row = await screen.findByRole("listitem", { name: "everything" });
    await user.click(within(row).getByRole("button", { name: t("agents.mcp.test") }));
    // The test's session shows without reopening the screen.
    expect(await within(row).findByText(t("agents.mcp.connected", { tools: "2" }))).toBeTruthy();

    const result = within(row).getByRole("region", { name: t("agents.mcp.testResult", { name: "everything" }) });
    await user.click(within(result).getByRole("checkbox", { name: /add/ }));
    await user.click(within(result).getByRole("button", { name: t("agents.mcp.saveTools") }));
    await within(result).findByText(t("agents.mcp.toolsSaved"));
    await user.click(within(result).getByRole("button", { name: t("agents.mcp.all") }));
    await user.click(within(result).getByRole("button", { name: t("agents.mcp.saveTools") }));
    await expect.poll(() => sent(bridge, "mcp:save").length).toBe(2);
    const saves = sent(bridge, "mcp:save") as { server: { oauth: { vantor: { enabledTools: string[] } } } }[];
    expect(saves.map((save) => save.server.oauth.vantor.enabledTools)).toEqual([["echo"], []]);

    await user.click(within(row).getByRole("button", { name: t("agents.mcp.disable") }));
    expect(await within(row).findByText(t("agents.mcp.disabled"))).toBeTruthy();
    expect(within(row).getByRole("button", { name: t("agents.mcp.enable") })).toBeTruthy();
  });

  // What a screen reader says with a field: the texts its aria-describedby names.
  const description = (field: HTMLElement) =>
    (field.getAttribute("aria-describedby") ?? "").split(" ").filter(Boolean).map((id) => document.getElementById(id)?.textContent).join(" ");

  it("checks a new server's fields before sending it, saying why at the field and moving there", async () => {
    const user = userEvent.setup();
    const bridge = backEnd((channel) => (channel === "mcp:list" ? { servers: [], sessions: [] } : {}));
    render(<McpPanel />);
    await screen.findByText(t("agents.mcp.none"));
    await user.click(screen.getByText(t("agents.mcp.add")));
    await user.type(screen.getByRole("textbox", { name: t("agents.mcp.name") }), "bad name");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.addSubmit") }));
    expect(await screen.findByText(t("agents.mcp.nameInvalid"))).toBeTruthy();
    const name = screen.getByRole("textbox", { name: t("agents.mcp.name") });
    expect(name.getAttribute("aria-invalid")).toBe("true");
    expect(description(name)).toContain(t("agents.mcp.nameInvalid"));
    expect(document.activeElement).toBe(name);
    await user.clear(screen.getByRole("textbox", { name: t("agents.mcp.name") }));
    await user.type(screen.getByRole("textbox", { name: t("agents.mcp.name") }), "files");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.addSubmit") }));
    expect(await screen.findByText(t("agents.mcp.commandRequired"))).toBeTruthy();
    const command = screen.getByRole("textbox", { name: t("agents.mcp.command") });
    expect([command.getAttribute("aria-invalid"), name.getAttribute("aria-invalid")]).toEqual(["true", null]);
    expect(description(command)).toContain(t("agents.mcp.commandRequired"));
    expect(document.activeElement).toBe(command);
    await user.type(screen.getByRole("textbox", { name: t("agents.mcp.command") }), "npx");
    await user.type(screen.getByRole("textbox", { name: t("agents.mcp.args") }), "-y{Enter}server files{Enter}");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.addSubmit") }));
    await expect.poll(() => sent(bridge, "mcp:add")).toEqual([
      { name: "files", transport: "stdio", command: "npx", args: ["-y", "server files"], enabled: true, approvalMode: "destructive" },
    ]);
    await expect.poll(() => sent(bridge, "mcp:list").length).toBe(2);
  });
});
