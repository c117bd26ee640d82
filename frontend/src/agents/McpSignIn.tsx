import { useEffect, useState, type ChangeEvent } from "react";
import { t, type MessageKey } from "../i18n";
import { readMcpSignIn, signInMcp, signOutMcp, type McpList, type McpServer, type McpSignInStatus as SignInStatus } from "../ipc/agents";
import { Banner, Button, StatusBadge, TextField } from "../ui";
import { mcpServers } from "./mcpStore";
import { useAction } from "./useAction";

const kNotSignedIn: SignInStatus = { signedIn: false, signInNeeded: false, issuer: "", scopes: "", grant: "", keyBound: false };

const kGrants: Record<string, MessageKey> = {
  authorization_code: "agents.mcp.signIn.via.authorization_code",
  client_credentials: "agents.mcp.signIn.via.client_credentials",
  workload_identity: "agents.mcp.signIn.via.workload_identity",
  identity_assertion: "agents.mcp.signIn.via.identity_assertion",
};

// What the server's administrator may have given for a sign-in without a browser: the
// file the platform keeps the workload's token in, or the organisation's identity
// assertion with the identity provider it is traded at.
interface OtherWay {
  workloadTokenFile: string;
  identityAssertion: string;
  identityProvider: string;
  identityProviderClientId: string;
  identityProviderClientSecret: string;
}

const kNoOtherWay: OtherWay = {
  workloadTokenFile: "",
  identityAssertion: "",
  identityProvider: "",
  identityProviderClientId: "",
  identityProviderClientSecret: "",
};

// Sign in to a server that asks for it (the browser opens its sign-in page and the
// answer comes back to the program), or out of it. A client ID the server's owner gave
// may be entered for services that do not let programs register themselves; a workload
// token file or an identity assertion signs in without a browser.
export function McpSignIn({ server, list, lastError }: { server: McpServer; list: McpList; lastError: string }) {
  const [status, setStatus] = useState<SignInStatus>(kNotSignedIn);
  const [clientId, setClientId] = useState("");
  const [clientSecret, setClientSecret] = useState("");
  const [other, setOther] = useState<OtherWay>(kNoOtherWay);
  const { busy, error, run } = useAction();

  // Read again whenever the list changes or the row's last action failed: a test may
  // have found that the server wants a sign-in.
  const signsIn = server.transport === "streamable-http";
  useEffect(() => {
    if (!signsIn) return undefined;
    let current = true;
    readMcpSignIn(server.id).then((read) => current && setStatus(read), () => undefined);
    return () => {
      current = false;
    };
  }, [signsIn, server.id, list, lastError]);

  if (!signsIn) return null;

  const signInWith = (key: string, given: Record<string, string>) =>
    run(key, async () => {
      await signInMcp(server.id, {
        ...(clientId.trim() ? { clientId: clientId.trim(), clientSecret: clientSecret.trim() } : {}),
        ...given,
      });
      // What stands for the user is not kept in the page once the back end has it.
      setClientSecret("");
      setOther(kNoOtherWay);
      setStatus(await readMcpSignIn(server.id));
      // The session made without the token was closed; the list shows it gone.
      void mcpServers.reload();
    });
  const signIn = () => signInWith("sign-in", {});
  const signInWithWorkload = () => signInWith("workload", { workloadTokenFile: other.workloadTokenFile.trim() });
  const signInWithAssertion = () =>
    signInWith("assertion", {
      identityAssertion: other.identityAssertion.trim(),
      identityProvider: other.identityProvider.trim(),
      identityProviderClientId: other.identityProviderClientId.trim(),
      ...(other.identityProviderClientSecret.trim()
        ? { identityProviderClientSecret: other.identityProviderClientSecret.trim() }
        : {}),
    });
  const signOut = () =>
    run("sign-out", async () => {
      await signOutMcp(server.id);
      setStatus(await readMcpSignIn(server.id));
      void mcpServers.reload();
    });
  const field = (key: keyof OtherWay) => ({
    value: other[key],
    autoComplete: "off",
    onChange: (event: ChangeEvent<HTMLInputElement>) => setOther({ ...other, [key]: event.target.value }),
  });
  const via = Object.hasOwn(kGrants, status.grant) ? kGrants[status.grant] : undefined;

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
            {[
              t("agents.mcp.signIn.with", { issuer: status.issuer }),
              via ? t(via) : "",
              status.keyBound ? t("agents.mcp.signIn.keyBound") : "",
              status.scopes ? t("agents.mcp.signIn.scopes", { scopes: status.scopes }) : "",
            ]
              .filter(Boolean)
              .join(" · ")}
          </span>
        ) : null}
      </p>
      {busy === "sign-in" ? <p role="status">{t("agents.mcp.signIn.waiting")}</p> : null}
      {busy === "workload" || busy === "assertion" ? <p role="status">{t("agents.mcp.signIn.noBrowser")}</p> : null}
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
      <details>
        <summary>{t("agents.mcp.signIn.other")}</summary>
        <p className="agents-item__where">{t("agents.mcp.signIn.otherHint")}</p>
        {/* No channel of the program's answers a chosen file's path, so the path is typed. */}
        <TextField label={t("agents.mcp.signIn.workloadFile")} hint={t("agents.mcp.signIn.workloadFileHint")}
          spellCheck={false} {...field("workloadTokenFile")} />
        <div className="setup-form__actions">
          <Button busy={busy === "workload"} disabled={busy !== "" || !other.workloadTokenFile.trim()}
            onClick={() => void signInWithWorkload()}>
            {t("agents.mcp.signIn.withWorkload")}
          </Button>
        </div>
        <TextField label={t("agents.mcp.signIn.assertion")} hint={t("agents.mcp.signIn.assertionHint")}
          type="password" {...field("identityAssertion")} />
        <TextField label={t("agents.mcp.signIn.provider")} hint={t("agents.mcp.signIn.providerHint")}
          type="url" spellCheck={false} {...field("identityProvider")} />
        <TextField label={t("agents.mcp.signIn.providerClientId")} hint={t("agents.mcp.signIn.providerClientIdHint")}
          spellCheck={false} {...field("identityProviderClientId")} />
        <TextField label={t("agents.mcp.signIn.providerClientSecret")} hint={t("agents.mcp.signIn.providerClientSecretHint")}
          type="password" {...field("identityProviderClientSecret")} />
        <div className="setup-form__actions">
          <Button busy={busy === "assertion"}
            disabled={busy !== "" || !other.identityAssertion.trim() || !other.identityProvider.trim()}
            onClick={() => void signInWithAssertion()}>
            {t("agents.mcp.signIn.withAssertion")}
          </Button>
        </div>
      </details>
      {error ? <Banner tone="error">{error}</Banner> : null}
    </div>
  );
}
