// The sign-in part of an HTTP server's row, against a fake back end: what is sent when the
// user signs in with a client from the server's owner, what a refused sign-in shows, and
// that a local server has none.
import { cleanup, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import type { McpServer } from "../ipc/agents";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { McpSignIn } from "./McpSignIn";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const http = { id: "notes", name: "notes", transport: "streamable-http", url: "https://notes.example/mcp", enabled: true } as McpServer;
const list = { servers: [http], sessions: [] };

describe("signing in to an MCP server", () => {
  it("sends the client the user entered, then shows whom the user is signed in with and signs out", async () => {
    const user = userEvent.setup();
    let signedIn = false;
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "mcp:oauth-status") {
        return { success: true, signedIn, signInNeeded: !signedIn, issuer: signedIn ? "https://auth.example" : "", scopes: signedIn ? "notes:read" : "" };
      }
      if (channel === "mcp:sign-in") signedIn = true;
      if (channel === "mcp:sign-out") signedIn = false;
      return { success: true };
    }).install();
    render(<McpSignIn server={http} list={list} lastError="" />);
    expect(await screen.findByText(t("agents.mcp.signIn.needed"))).toBeTruthy();
    await user.click(screen.getByText(t("agents.mcp.signIn.client")));
    await user.type(screen.getByLabelText(t("agents.mcp.signIn.clientId")), " owner-client ");
    await user.type(screen.getByLabelText(t("agents.mcp.signIn.clientSecret")), "s3cret");
    await user.click(screen.getByRole("button", { name: t("agents.mcp.signIn.action") }));
    expect(await screen.findByText(t("agents.mcp.signIn.signedIn"))).toBeTruthy();
    expect(screen.getByText(/https:\/\/auth\.example/)).toBeTruthy();
    const sent = bridge.calls.filter((call) => channelOf(call.args) === "mcp:sign-in").map((call) => payloadOf(call.args));
    expect(sent).toEqual([{ serverId: "notes", clientId: "owner-client", clientSecret: "s3cret" }]);
    // The secret is not kept in the form once it was sent.
    expect((screen.getByLabelText(t("agents.mcp.signIn.clientSecret")) as HTMLInputElement).value).toBe("");

    await user.click(screen.getByRole("button", { name: t("agents.mcp.signIn.signOut") }));
    expect(await screen.findByRole("button", { name: t("agents.mcp.signIn.action") })).toBeTruthy();
    expect(screen.queryByText(t("agents.mcp.signIn.signedIn"))).toBeNull();
  });

  it("shows a refused sign-in in the back end's words", async () => {
    const user = userEvent.setup();
    new FakeBridge((_command, args) =>
      channelOf(args) === "mcp:sign-in"
        ? { success: false, error: "the sign-in service does not let this program register itself" }
        : { success: true, signedIn: false, signInNeeded: true },
    ).install();
    render(<McpSignIn server={http} list={list} lastError="" />);
    await user.click(await screen.findByRole("button", { name: t("agents.mcp.signIn.action") }));
    expect(await screen.findByText(/does not let this program register itself/)).toBeTruthy();
  });

  it("is not offered for a server started on this machine", () => {
    new FakeBridge(() => ({ success: true })).install();
    const { container } = render(<McpSignIn server={{ ...http, transport: "stdio" }} list={list} lastError="" />);
    expect(container.textContent).toBe("");
  });
});
