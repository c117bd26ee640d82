import { useState, type FormEvent } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { when } from "../i18n/format";
import type { ListenerLogLine, ListenerStatus } from "../ipc/system";
import { Banner, Button, errorText, failureText, StatusBadge, TextField, useDrafts, type Failure } from "../ui";
import { HookSection } from "./ListenerHook";
import { ListenerSecret } from "./ListenerSecret";
import { addressOf, kHooks, listener, saveAddress, start, stop, useRecentLines } from "./listenerStore";

function timeOf(at: string): string {
  return when(at, "time") || at;
}

function RecentLines({ lines }: { lines: ListenerLogLine[] }) {
  if (lines.length === 0) return <p className="setup-section__intro">{t("system.listener.noRecent")}</p>;
  return (
    <ol className="system-log" aria-label={t("system.listener.recent")}>
      {lines.map((line, index) => (
        <li key={`${line.at}-${index}`} className={`system-log__line system-log__line--${line.level}`}>
          <time>{timeOf(line.at)}</time> {line.message}
        </li>
      ))}
    </ol>
  );
}

function ListenerState({ status, error }: { status: ListenerStatus | undefined; error: unknown }) {
  if (status === undefined) {
    return error ? <StatusBadge tone="error">{errorText(error)}</StatusBadge> : <StatusBadge tone="neutral">{t("system.loading")}</StatusBadge>;
  }
  if (status.listening) return <StatusBadge tone="ok">{t("system.listener.listening", { address: `${status.host}:${status.port}` })}</StatusBadge>;
  return <StatusBadge tone="neutral">{t("system.listener.stopped")}</StatusBadge>;
}

// The local listener other programs on this machine talk to: whether it listens and
// where, start and stop, the address it takes at its next start, the secret the
// browser extension must send, and each hook's token and tools.
export function ListenerPanel() {
  const state = useLive(listener);
  const status = state.value;
  const lines = useRecentLines();
  // A typed address stays while the user looks at another screen, until the listener's
  // own address changes under it.
  const drafts = useDrafts();
  const storedHost = status?.host ?? "";
  const storedPort = status ? String(status.port) : "";
  const [portError, setPortError] = useState<Failure>();
  const [busy, setBusy] = useState<"" | "start" | "stop" | "save">("");
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();
  const [notice, setNotice] = useState("");

  const shownHost = drafts.read("settings.listener.host", storedHost);
  const shownPort = drafts.read("settings.listener.port", storedPort);

  async function attempt(action: () => Promise<void>) {
    setFailed(undefined);
    try {
      await action();
    } catch (reason) {
      setFailed({ reason });
    }
  }

  async function act(kind: "start" | "stop" | "save", event?: FormEvent) {
    event?.preventDefault();
    setNotice("");
    const checked = kind === "stop" ? { address: {} } : addressOf(shownHost, shownPort);
    setFailed(undefined);
    if ("problem" in checked) return setPortError({ told: () => t(checked.problem) });
    setPortError(undefined);
    const { address } = checked;
    setBusy(kind);
    await attempt(async () => {
      const answer = await (kind === "start" ? start(address) : kind === "stop" ? stop() : saveAddress(address));
      drafts.drop("settings.listener.host", "settings.listener.port");
      if (kind === "save") setNotice(answer.listening ? t("system.listener.savedNextStart") : t("system.field.saved"));
      if (kind === "start" && !answer.listening && answer.lastError) setFailed({ reason: answer.lastError });
    });
    setBusy("");
  }

  return (
    <section className="setup-section" aria-labelledby="listener-heading">
      <h2 id="listener-heading">{t("system.listener.title")}</h2>
      <p className="setup-section__intro">{t("system.listener.intro")}</p>
      <p className="system-status" data-testid="listener-status">
        <ListenerState status={status} error={state.error} />
      </p>
      <form className="setup-form" noValidate onSubmit={(event) => void act("save", event)}>
        <TextField label={t("system.listener.host")} name="listener-host" value={shownHost} spellCheck={false}
          autoComplete="off" onChange={(event) => drafts.keep("settings.listener.host", storedHost, event.target.value)} />
        <TextField label={t("system.listener.port")} name="listener-port" value={shownPort} inputMode="numeric"
          autoComplete="off" error={failureText(portError) || undefined} onChange={(event) => drafts.keep("settings.listener.port", storedPort, event.target.value)} />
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
      {failed ? <Banner tone="error">{errorText(failed.reason)}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
      <ListenerSecret attempt={attempt} />
      <h3>{t("system.listener.hooksTitle")}</h3>
      <p className="setup-section__intro">{t("system.listener.hooksIntro")}</p>
      {status ? kHooks.map((hook) => <HookSection key={hook.name} name={hook.name} token={hook.token} status={status} />) : null}
      <h3>{t("system.listener.recent")}</h3>
      <RecentLines lines={lines} />
    </section>
  );
}
