import { useEffect, useState, type FormEvent } from "react";
import { LiveValue, useLive } from "../app/live";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { events } from "../ipc/events";
import {
  getHookTokens,
  getListenerSecret,
  getListenerStatus,
  kListenerLog,
  kListenerStatus,
  renewHookToken,
  setListenerConfig,
  startListener,
  stopListener,
  type HookName,
  type HookSettings,
  type HookTurnTools,
  type ListenerLogLine,
  type ListenerStatus,
  type TokenHook,
} from "../ipc/system";
import { Banner, Button, Checkbox, errorText, StatusBadge, TextField } from "../ui";

const listener = new LiveValue<ListenerStatus>(getListenerStatus, { event: kListenerStatus });

// The listener's own log lines (requests it took, starts and stops) since the page
// opened; the newest first, and only the last hundred.
const kKeptLines = 100;
const recentLines: ListenerLogLine[] = [];
const lineListeners = new Set<() => void>();
events.on(kListenerLog, (payload) => {
  const line = payload as Partial<ListenerLogLine> | null;
  if (!line || typeof line.message !== "string") return;
  recentLines.unshift({ at: String(line.at ?? ""), level: String(line.level ?? "info"), message: line.message });
  recentLines.length = Math.min(recentLines.length, kKeptLines);
  for (const notify of lineListeners) notify();
});

function useRecentLines(): ListenerLogLine[] {
  const [lines, setLines] = useState<ListenerLogLine[]>(() => [...recentLines]);
  useEffect(() => {
    const notify = () => setLines([...recentLines]);
    lineListeners.add(notify);
    return () => void lineListeners.delete(notify);
  }, []);
  return lines;
}

function timeOf(at: string): string {
  return when(at, "time") || at;
}

const kHooks: { name: HookName; token: boolean }[] = [
  { name: "relay", token: true },
  { name: "weixin", token: true },
  { name: "feishu", token: false },
];
const kTurnTools: (keyof HookTurnTools)[] = ["shell", "workflow", "mcp"];

// One chat-platform hook: where it listens, whether it is on, the token its callers
// send (relay and WeChat), and what its turns may use beyond reading the workspace.
function HookSection({ name, token, status }: { name: HookName; token: boolean; status: ListenerStatus }) {
  const stored = status[name];
  const settings: HookSettings = stored && typeof stored === "object" ? stored : {};
  const enabled = name === "relay" ? settings.enabled !== false : settings.enabled === true;
  // What the user just chose shows at once; the stored value takes over once saved.
  const [chosen, setChosen] = useState<HookTurnTools | undefined>();
  const tools = chosen ?? settings.turnTools ?? {};
  const [saving, setSaving] = useState(false);
  const [shown, setShown] = useState<string | undefined>();
  const [error, setError] = useState("");

  async function setTool(tool: keyof HookTurnTools, on: boolean) {
    setError("");
    const next = { ...tools, [tool]: on };
    setChosen(next);
    setSaving(true);
    try {
      await listener.settle(setListenerConfig({ [name]: { ...settings, turnTools: next } }), (value) => value);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setChosen(undefined);
      setSaving(false);
    }
  }

  async function tokenAction(renew: boolean) {
    setError("");
    try {
      const tokens = await (renew ? renewHookToken(name as TokenHook) : getHookTokens());
      setShown(tokens[name as TokenHook]);
    } catch (reason) {
      setError(errorText(reason));
    }
  }

  const headingId = `listener-hook-${name}`;
  return (
    <section className="listener-hook" aria-labelledby={headingId}>
      <h4 id={headingId}>{t(`system.listener.hook.${name}`)}</h4>
      <p className="setup-section__intro">
        {enabled ? t("system.listener.hookOn", { address: settings.webhookUrl || settings.endpointPath || "" }) : t("system.listener.hookOff")}
      </p>
      {token ? (
        shown ? (
          <div className="setup-form">
            <TextField label={t("system.listener.hookToken", { hook: t(`system.listener.hook.${name}`) })} value={shown} readOnly
              spellCheck={false} hint={t("system.listener.hookTokenHint")} onFocus={(event) => event.target.select()} />
            <div className="setup-form__actions">
              <Button onClick={() => void navigator.clipboard?.writeText(shown)}>{t("system.listener.copy")}</Button>
              <Button onClick={() => void tokenAction(true)}>{t("system.listener.hookTokenRenew")}</Button>
              <Button onClick={() => setShown(undefined)}>{t("system.listener.hide")}</Button>
            </div>
          </div>
        ) : (
          <Button onClick={() => void tokenAction(false)}>{t("system.listener.hookTokenReveal", { hook: t(`system.listener.hook.${name}`) })}</Button>
        )
      ) : null}
      <fieldset className="listener-hook__tools" disabled={saving}>
        <legend>{t("system.listener.hookTools")}</legend>
        {kTurnTools.map((tool) => (
          <Checkbox
            key={tool}
            label={t(`system.listener.tool.${tool}`)}
            checked={tools[tool] === true}
            disabled={saving}
            onChange={(checked) => void setTool(tool, checked)}
          />
        ))}
      </fieldset>
      {error ? <Banner tone="error">{error}</Banner> : null}
    </section>
  );
}

// The local listener other programs on this machine talk to: whether it listens and
// where, start and stop, the address it takes at its next start, the secret the
// browser extension must send, and each hook's token and tools.
export function ListenerPanel() {
  const state = useLive(listener);
  const status = state.value;
  const lines = useRecentLines();
  const [host, setHost] = useState<string | undefined>();
  const [port, setPort] = useState<string | undefined>();
  const [portError, setPortError] = useState("");
  const [busy, setBusy] = useState<"" | "start" | "stop" | "save">("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [secret, setSecret] = useState<{ secret: string; path: string } | undefined>();

  const shownHost = host ?? status?.host ?? "";
  const shownPort = port ?? (status ? String(status.port) : "");

  function config(): { host?: string; port?: number } | undefined {
    const next: { host?: string; port?: number } = {};
    if (shownHost.trim()) next.host = shownHost.trim();
    if (shownPort.trim()) {
      const value = Number(shownPort.trim());
      if (!/^\d+$/.test(shownPort.trim()) || value < 1 || value > 65535) {
        setPortError(t("system.listener.portInvalid"));
        return undefined;
      }
      next.port = value;
    }
    setPortError("");
    return next;
  }

  async function act(kind: "start" | "stop" | "save", event?: FormEvent) {
    event?.preventDefault();
    setError("");
    setNotice("");
    const next = kind === "stop" ? {} : config();
    if (!next) return;
    setBusy(kind);
    try {
      const call = kind === "start" ? startListener(next) : kind === "stop" ? stopListener() : setListenerConfig(next);
      const answer = await listener.settle(call, (value) => value);
      setHost(undefined);
      setPort(undefined);
      if (kind === "save") setNotice(answer.listening ? t("system.listener.savedNextStart") : t("system.field.saved"));
      if (kind === "start" && !answer.listening && answer.lastError) setError(answer.lastError);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  }

  async function reveal() {
    setError("");
    try {
      setSecret(await getListenerSecret());
    } catch (reason) {
      setError(errorText(reason));
    }
  }

  return (
    <section className="setup-section" aria-labelledby="listener-heading">
      <h2 id="listener-heading">{t("system.listener.title")}</h2>
      <p className="setup-section__intro">{t("system.listener.intro")}</p>
      <p className="system-status" data-testid="listener-status">
        {status === undefined ? (
          state.error ? (
            <StatusBadge tone="error">{errorText(state.error)}</StatusBadge>
          ) : (
            <StatusBadge tone="neutral">{t("system.loading")}</StatusBadge>
          )
        ) : status.listening ? (
          <StatusBadge tone="ok">{t("system.listener.listening", { address: `${status.host}:${status.port}` })}</StatusBadge>
        ) : (
          <StatusBadge tone="neutral">{t("system.listener.stopped")}</StatusBadge>
        )}
      </p>
      <form className="setup-form" noValidate onSubmit={(event) => void act("save", event)}>
        <TextField label={t("system.listener.host")} name="listener-host" value={shownHost} spellCheck={false}
          autoComplete="off" onChange={(event) => setHost(event.target.value)} />
        <TextField label={t("system.listener.port")} name="listener-port" value={shownPort} inputMode="numeric"
          autoComplete="off" error={portError || undefined} onChange={(event) => setPort(event.target.value)} />
        <div className="setup-form__actions">
          <Button type="submit" busy={busy === "save"}>
            {t("system.listener.save")}
          </Button>
          {status?.listening ? (
            <Button variant="danger" busy={busy === "stop"} onClick={() => void act("stop")}>
              {t("system.listener.stop")}
            </Button>
          ) : (
            <Button variant="primary" busy={busy === "start"} onClick={() => void act("start")}>
              {t("system.listener.start")}
            </Button>
          )}
        </div>
      </form>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
      <h3>{t("system.listener.secretTitle")}</h3>
      <p className="setup-section__intro">{t("system.listener.secretIntro")}</p>
      {secret ? (
        <div className="setup-form">
          <TextField label={t("system.listener.secret")} value={secret.secret} readOnly spellCheck={false}
            hint={t("system.listener.secretFile", { path: secret.path })} onFocus={(event) => event.target.select()} />
          <div className="setup-form__actions">
            <Button onClick={() => void navigator.clipboard?.writeText(secret.secret)}>{t("system.listener.copy")}</Button>
            <Button onClick={() => setSecret(undefined)}>{t("system.listener.hide")}</Button>
          </div>
        </div>
      ) : (
        <Button onClick={() => void reveal()}>{t("system.listener.reveal")}</Button>
      )}
      <h3>{t("system.listener.hooksTitle")}</h3>
      <p className="setup-section__intro">{t("system.listener.hooksIntro")}</p>
      {status
        ? kHooks.map((hook) => (
            <HookSection key={hook.name} name={hook.name} token={hook.token} status={status} />
          ))
        : null}
      <h3>{t("system.listener.recent")}</h3>
      {lines.length === 0 ? (
        <p className="setup-section__intro">{t("system.listener.noRecent")}</p>
      ) : (
        <ol className="system-log" aria-label={t("system.listener.recent")}>
          {lines.map((line, index) => (
            <li key={`${line.at}-${index}`} className={`system-log__line system-log__line--${line.level}`}>
              <time>{timeOf(line.at)}</time> {line.message}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
