// The sign-in part of an HTTP server's row, against a fake back end: what is sent when the
// user signs in with a client from the server's owner, a workload token file or an
// identity assertion, how the way it signed in is told, what a refused sign-in shows, and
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
        return {
          success: true, signedIn, signInNeeded: !signedIn, issuer: signedIn ? "https://auth.example" : "",
          scopes: signedIn ? "notes:read" : "", grant: signedIn ? "authorization_code" : "", keyBound: signedIn,
        };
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
    const told = screen.getByText(/https:\/\/auth\.example/).textContent ?? "";
    expect(told).toContain(t("agents.mcp.signIn.via.authorization_code"));
    expect(told).toContain(t("agents.mcp.signIn.keyBound"));
    const sent = bridge.calls.filter((call) => channelOf(call.args) === "mcp:sign-in").map((call) => payloadOf(call.args));
    expect(sent).toEqual([{ serverId: "notes", clientId: "owner-client", clientSecret: "s3cret" }]);
    // The secret is not kept in the form once it was sent.
    expect((screen.getByLabelText(t("agents.mcp.signIn.clientSecret")) as HTMLInputElement).value).toBe("");

    await user.click(screen.getByRole("button", { name: t("agents.mcp.signIn.signOut") }));
    expect(await screen.findByRole("button", { name: t("agents.mcp.signIn.action") })).toBeTruthy();
    expect(screen.queryByText(t("agents.mcp.signIn.signedIn"))).toBeNull();
  });

  it("signs in with a workload token file, with no browser, and says so", async () => {
    const user = userEvent.setup();
    let grant = "";
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "mcp:sign-in") grant = "workload_identity";
      if (channel === "mcp:oauth-status") return { success: true, signedIn: grant !== "", issuer: "https://auth.example", grant };
      return { success: true };
    }).install();
    render(<McpSignIn server={http} list={list} lastError="" />);
    await user.click(await screen.findByText(t("agents.mcp.signIn.other")));
    const send = screen.getByRole("button", { name: t("agents.mcp.signIn.withWorkload") }) as HTMLButtonElement;
    expect(send.disabled).toBe(true);
    expect(screen.getByText(t("agents.mcp.signIn.workloadFileHint"))).toBeTruthy();
    await user.type(screen.getByLabelText(t("agents.mcp.signIn.workloadFile")), " /run/secrets/workload-token ");
    await user.click(send);
    expect(await screen.findByText(t("agents.mcp.signIn.signedIn"))).toBeTruthy();
    expect(screen.getByText(new RegExp(t("agents.mcp.signIn.via.workload_identity")))).toBeTruthy();
    const sent = bridge.calls.filter((call) => channelOf(call.args) === "mcp:sign-in").map((call) => payloadOf(call.args));
    expect(sent).toEqual([{ serverId: "notes", workloadTokenFile: "/run/secrets/workload-token" }]);
  });

  it("takes an identity assertion in masked fields and keeps none of it once sent", async () => {
    const user = userEvent.setup();
    const assertion = "eyJhbGciOiJSUzI1NiJ9.eyJzdWIiOiJ1c2VyIn0.c2lnbmF0dXJl";
    let signedIn = false;
    const bridge = new FakeBridge((_command, args) => {
      if (channelOf(args) === "mcp:sign-in") signedIn = true;
      return channelOf(args) === "mcp:oauth-status" ? { success: true, signedIn, grant: "identity_assertion" } : { success: true };
    }).install();
    const { container } = render(<McpSignIn server={http} list={list} lastError="" />);
    await user.click(await screen.findByText(t("agents.mcp.signIn.other")));
    const secretField = screen.getByLabelText(t("agents.mcp.signIn.assertion")) as HTMLInputElement;
    const providerSecret = screen.getByLabelText(t("agents.mcp.signIn.providerClientSecret")) as HTMLInputElement;
    expect([secretField.type, providerSecret.type]).toEqual(["password", "password"]);
    const send = screen.getByRole("button", { name: t("agents.mcp.signIn.withAssertion") }) as HTMLButtonElement;
    await user.type(secretField, assertion);
    // The provider the assertion is traded at is needed as well.
    expect(send.disabled).toBe(true);
    await user.type(screen.getByLabelText(t("agents.mcp.signIn.provider")), "https://idp.example");
    await user.type(screen.getByLabelText(t("agents.mcp.signIn.providerClientId")), "vantor-at-idp");
    await user.type(providerSecret, "idp-secret");
    await user.click(send);
    expect(await screen.findByText(new RegExp(t("agents.mcp.signIn.via.identity_assertion")))).toBeTruthy();
    const sent = bridge.calls.filter((call) => channelOf(call.args) === "mcp:sign-in").map((call) => payloadOf(call.args));
    expect(sent).toEqual([{
      serverId: "notes", identityAssertion: assertion, identityProvider: "https://idp.example",
      identityProviderClientId: "vantor-at-idp", identityProviderClientSecret: "idp-secret",
    }]);
    expect(secretField.value).toBe("");
    expect(providerSecret.value).toBe("");
    expect(container.innerHTML).not.toContain(assertion);
    expect(container.innerHTML).not.toContain("idp-secret");
  });

  it.each([
    ["the sign-in service does not let this program register itself: enter the client ID the server's owner gave you", "backend.mcp.signIn.noRegistration", {}],
    ["MCP server “notes” keeps refusing this program's proof of its sign-in", "backend.mcp.proofRefused", { name: "notes" }],
    [
      "this MCP server signs in with an identity from your organisation or your workload: give its identity assertion or the workload's token file to sign in",
      "backend.mcp.signIn.needsOtherWay",
      {},
    ],
  ] as const)("tells a refused sign-in in the page's words: %s", async (said, key, values) => {
    const user = userEvent.setup();
    new FakeBridge((_command, args) =>
      channelOf(args) === "mcp:sign-in" ? { success: false, error: said } : { success: true, signedIn: false, signInNeeded: true },
    ).install();
    render(<McpSignIn server={http} list={list} lastError="" />);
    await user.click(await screen.findByRole("button", { name: t("agents.mcp.signIn.action") }));
    expect(await screen.findByText(t(key, values))).toBeTruthy();
    expect(screen.queryByText(new RegExp(said.slice(0, 20)))).toBeNull();
  });

  it("is not offered for a server started on this machine", () => {
    new FakeBridge(() => ({ success: true })).install();
    const { container } = render(<McpSignIn server={{ ...http, transport: "stdio" }} list={list} lastError="" />);
    expect(container.textContent).toBe("");
  });
});
