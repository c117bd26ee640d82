// An MCP tool's result through the DOM: which outputs hold one, the schema's word shown
// only when the back end gave it, the server's text kept as text, and each link opened or
// read only on the user's click, through the channels, with a refusal said on the link.
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { filePathOf, mcpResultOf, McpResultView, schemaRefused } from "./McpResultView";

beforeAll(() => setLanguage("en"));
afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

// A tool card's output as the chat gets it: the envelope around the dispatch's result.
function output(result: Record<string, unknown>, extra: Record<string, unknown> = {}): string {
  return JSON.stringify({ ok: true, tool: "mcp__docs__report", data: { kind: "mcp_tool", serverId: "srv-1", success: true, response: { jsonrpc: "2.0", id: 3, result }, ...extra } });
}

const link = (uri: string, name: string, title?: string) => ({ type: "resource_link", uri, name, ...(title ? { title } : {}) });

describe("which outputs hold an MCP result", () => {
  it.each([
    ["plain text", "done", undefined],
    ["another tool's JSON", JSON.stringify({ ok: true, data: { kind: "shell", structuredContent: { a: 1 } } }), undefined],
    ["JSON cut short", output({ structuredContent: { a: 1 } }).slice(0, 40), undefined],
    ["an MCP result of text only", output({ content: [{ type: "text", text: "hi" }] }), undefined],
    ["structured content, checked", output({ structuredContent: { a: 1 } }, { outputSchemaChecked: true }), { structured: { value: { a: 1 } }, checked: true, links: [] }],
    ["structured content, no schema", output({ structuredContent: { a: 1 } }), { structured: { value: { a: 1 } }, checked: false, links: [] }],
    ["null structured content", output({ structuredContent: null }, { outputSchemaChecked: true }), { structured: { value: null }, checked: true, links: [] }],
    [
      "links only, malformed ones left out",
      output({ content: [link("https://a.test/x", "x", "Page"), { type: "resource_link", name: "no uri" }, { type: "text", text: "t" }] }),
      { checked: false, links: [{ uri: "https://a.test/x", name: "x", title: "Page" }] },
    ],
  ])("%s", (_case, text, expected) => {
    const result = mcpResultOf(text);
    if (expected === undefined) expect(result).toBeUndefined();
    else expect(result).toEqual({ serverId: "srv-1", ...expected });
  });

  it.each([
    ["file:///home/me/My%20notes.txt", "/home/me/My notes.txt"],
    ["file://localhost/tmp/a.txt", "/tmp/a.txt"],
    ["file://server/share/a.txt", undefined],
    ["not a uri", undefined],
  ])("the file address %s names %s on this computer", (uri, path) => {
    expect(filePathOf(uri)).toBe(path);
  });

  it.each([
    ["MCP tool `measure` returned structured content that does not match its output schema (structuredContent.count: expected integer, got string)", true],
    [JSON.stringify({ ok: false, error: "MCP tool `measure` declares an output schema, but its result carries no structured content" }), true],
    ["MCP tool `measure` timed out", false],
    ["returned structured content that does not match its output schema", false],
  ])("a failed call's output %s is a schema refusal: %s", (text, refused) => {
    expect(schemaRefused(text)).toBe(refused);
  });
});

describe("the result as the user sees it", () => {
  function bridgeAnswering(read: unknown) {
    return new FakeBridge(async (_command, args) => {
      if (channelOf(args) === "app:open-path") return { success: true, path: (payloadOf(args) as { path: string }).path };
      if (channelOf(args) === "mcp:call") return read;
      return {};
    }).install();
  }
  const sent = (bridge: FakeBridge) => bridge.calls.map((call) => [channelOf(call.args), payloadOf(call.args)]);

  it("shows keys and values as text, folds nested values, cuts long texts, and says the schema matched", async () => {
    const long = `${"word ".repeat(60)}END`;
    render(
      <McpResultView
        output={output(
          { structuredContent: { title: "<b>bold</b>", draft: true, tags: ["a", "b"], meta: { depth: { deeper: 1 } }, empty: [], body: long } },
          { outputSchemaChecked: true },
        )}
      />,
    );
    const region = screen.getByRole("region", { name: /Structured result/ });
    expect(within(region).getByText("Matches the tool's declared output schema")).toBeTruthy();
    expect(region.querySelector("b")).toBeNull();
    expect(within(region).getByText("<b>bold</b>")).toBeTruthy();
    expect(within(region).getByText("Yes")).toBeTruthy();
    expect(within(region).getByText("(no entries)")).toBeTruthy();
    expect(region.textContent).not.toContain("END");
    await userEvent.click(within(region).getByRole("button", { name: `Show all (${long.length} characters)` }));
    expect(region.textContent).toContain("END");

    expect(within(region).queryByText("deeper")).toBeNull();
    await userEvent.click(within(region).getByRole("button", { name: "meta: 1 field" }));
    await userEvent.click(within(region).getByRole("button", { name: "depth: 1 field" }));
    expect(within(region).getByText("deeper")).toBeTruthy();
    await userEvent.click(within(region).getByRole("button", { name: "tags: 2 entries" }));
    expect(within(region).getAllByRole("listitem").map((item) => item.textContent)).toEqual(["a", "b"]);
  });

  it("says nothing of a schema the back end did not check", () => {
    render(<McpResultView output={output({ structuredContent: { a: 1 } })} />);
    expect(screen.queryByText("Matches the tool's declared output schema")).toBeNull();
  });

  it("opens web and file links through the system opener only when clicked, and reads the server's own", async () => {
    const bridge = bridgeAnswering({ success: true, response: { result: { contents: [{ uri: "memo://1", text: "<script>x</script> memo" }, { uri: "memo://1", blob: "AAAA", mimeType: "image/png" }] } } });
    render(
      <McpResultView
        output={output({
          content: [link("https://a.test/r?q=1", "r", "Report"), link("file:///tmp/My%20notes.txt", "notes.txt"), link("file://far/x.txt", "far.txt"), link("memo://1", "memo")],
        })}
      />,
    );
    const links = screen.getByRole("region", { name: "Links in the result" });
    expect(bridge.calls).toEqual([]);
    expect(within(links).getByText("A file on another computer; it cannot be opened here")).toBeTruthy();
    expect(within(links).queryByRole("button", { name: /far\.txt/ })).toBeNull();

    await userEvent.click(within(links).getByRole("button", { name: "Open in browser: Report" }));
    await userEvent.click(within(links).getByRole("button", { name: "Open file: notes.txt" }));
    await userEvent.click(within(links).getByRole("button", { name: "Show contents: memo" }));
    await waitFor(() => expect(within(links).getAllByLabelText("Contents of memo").map((pre) => pre.textContent)).toEqual(["<script>x</script> memo", "Binary contents (image/png), not shown"]));
    expect(links.querySelector("script")).toBeNull();
    expect(sent(bridge)).toEqual([
      ["app:open-path", { path: "https://a.test/r?q=1" }],
      ["app:open-path", { path: "/tmp/My notes.txt" }],
      ["mcp:call", { serverId: "srv-1", method: "resources/read", params: { uri: "memo://1" } }],
    ]);
  });

  it("says on the link why its resource could not be read", async () => {
    bridgeAnswering({ success: false, error: "MCP server `docs` is disabled" });
    render(<McpResultView output={output({ content: [link("memo://1", "memo")] })} />);
    await userEvent.click(screen.getByRole("button", { name: "Show contents: memo" }));
    expect((await screen.findByRole("alert")).textContent).toContain("Could not read this resource from its server");
  });
});
