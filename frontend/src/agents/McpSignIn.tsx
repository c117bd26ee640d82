import { useEffect, useState } from "react";
import { t } from "../i18n";
import type { McpList, McpServer } from "../ipc/agents";
import { invoke } from "../ipc/core";
import { Banner, Button, StatusBadge, TextField } from "../ui";
import { mcpServers } from "./mcpStore";
import { useAction } from "./useAction";

// The sign-in of one HTTP server as the back end tells it; never a token.
interface SignInStatus {
  signedIn: boolean;
  signInNeeded: boolean;
  issuer: string;
  scopes: string;
}

const kNotSignedIn: SignInStatus = { signedIn: false, signInNeeded: false, issuer: "", scopes: "" };

async function readStatus(serverId: string): Promise<SignInStatus> {
  const answer = await invoke<Partial<SignInStatus>>("mcp:oauth-status", { serverId });
  return {
    signedIn: answer.signedIn === true,
    signInNeeded: answer.signInNeeded === true,
    issuer: typeof answer.issuer === "string" ? answer.issuer : "",
    scopes: typeof answer.scopes === "string" ? answer.scopes : "",
  };
}

// Sign in to a server that asks for it (the browser opens its sign-in page and the
// answer comes back to the program), or out of it. A client ID the server's owner gave
// may be entered for services that do not let programs register themselves.
export function McpSignIn({ server, list, lastError }: { server: McpServer; list: McpList; lastError: string }) {
  const [status, setStatus] = useState<SignInStatus>(kNotSignedIn);
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const { busy, error, run } = useAction();

  // Read again whenever the list changes or the row's last action failed: a test may
  // have found that the server wants a sign-in.
  const signsIn = server.transport === "streamable-http";
  useEffect(() => {
    if (!signsIn) return undefined;
    let current = true;
    readStatus(server.id).then((read) => current && setStatus(read), () => undefined);
    return () => {
      current = false;
    };
  }, [signsIn, server.id, list, lastError]);

  if (!signsIn) return null;

  const signIn = () =>
    run("sign-in", async () => {
      await invoke("mcp:sign-in", {
        serverId: server.id,
        ...(clientId.trim() ? { clientId: clientId.trim(), clientSecret: clientSecret.trim() } : {}),
      });
      setClientSecret("");
      setStatus(await readStatus(server.id));
      // The session made without the token was closed; the list shows it gone.
      void mcpServers.reload();
    });
  const signOut = () =>
    run("sign-out", async () => {
      await invoke("mcp:sign-out", { serverId: server.id });
      setStatus(await readStatus(server.id));
      void mcpServers.reload();
    });

  return (
    <div className="agents-signin" role="group" aria-label={t("agents.mcp.signIn.group", { name: server.name })}>
      <p>
        {status.signedIn ? (
          <StatusBadge tone="ok">{t("agents.mcp.signIn.signedIn")}</StatusBadge>
        ) : status.signInNeeded ? (
          <StatusBadge tone="warning">{t("agents.mcp.signIn.needed")}</StatusBadge>
        ) : null}{" "}
        {status.signedIn ? (
          <span className="agents-item__where">
            {t("agents.mcp.signIn.with", { issuer: status.issuer })}
            {status.scopes ? ` · ${t("agents.mcp.signIn.scopes", { scopes: status.scopes })}` : ""}
          </span>
        ) : null}
      </p>
      {busy === "sign-in" ? <p role="status">{t("agents.mcp.signIn.waiting")}</p> : null}
      <div className="setup-form__actions">
        <Button busy={busy === "sign-in"} disabled={busy !== ""} onClick={() => void signIn()}>
          {status.signedIn ? t("agents.mcp.signIn.again") : t("agents.mcp.signIn.action")}
        </Button>
        {status.signedIn ? (
          <Button busy={busy === "sign-out"} disabled={busy !== ""} onClick={() => void signOut()}>
            {t("agents.mcp.signIn.signOut")}
          </Button>
        ) : null}
      </div>
      <details>
        <summary>{t("agents.mcp.signIn.client")}</summary>
        <TextField label={t("agents.mcp.signIn.clientId")} value={clientId} autoComplete="off"
          onChange={(event) => setClientId(event.target.value)} />
        <TextField label={t("agents.mcp.signIn.clientSecret")} type="password" value={clientSecret} autoComplete="off"
          onChange={(event) => setClientSecret(event.target.value)} />
      </details>
      {error ? <Banner tone="error">{error}</Banner> : null}
    </div>
  );
}
