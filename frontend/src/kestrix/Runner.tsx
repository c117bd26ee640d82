import { useState } from "react";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { number } from "../i18n/format";
import { getRunnerStatus, startRunner, stopRunner, type RunnerStatus } from "../ipc/kestrix";
import { Banner, Button, Checkbox, dropDraft, errorText, keptDraft, StatusBadge, TextField, useDrafts } from "../ui";
import { kestrix } from "./store";
import { when } from "./time";

// How the runner is set: how often it looks, how many automatic tasks it runs each time,
// and whether it beats its heartbeat. The fields show the runner's own values, and what
// was typed over them until it starts. Read afresh each time: the fields are typed in
// one place and the runner started from another.
function storedSettings(status: RunnerStatus | null) {
  return {
    interval: status ? String(status.intervalMinutes) : "20",
    perTick: status ? String(status.maxAutomationPerTick) : "2",
    heartbeat: status ? status.heartbeat?.enabled !== false : true,
  };
}

const whole = (text: string) => Number.isInteger(Number(text)) && Number(text) >= 1;

function runnerSettings(status: RunnerStatus | null) {
  const stored = storedSettings(status);
  const interval = keptDraft("kestrix.runner.interval", stored.interval);
  const perTick = keptDraft("kestrix.runner.perTick", stored.perTick);
  const heartbeat = keptDraft("kestrix.runner.heartbeat", stored.heartbeat);
  return { interval, perTick, heartbeat, invalidInterval: !whole(interval), invalidPerTick: !whole(perTick) };
}

// The runner's state where the calendar is, always in view, with the one action that
// changes it: stopped, nothing scheduled goes out until it starts; running, when it next
// looks. It starts with the settings under Advanced.
export function RunnerBar({ status, unread }: { status: RunnerStatus | null; unread: boolean }) {
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown } | null>(null);
  const [invalid, setInvalid] = useState(false);
  const running = status?.enabled === true;

  const toggle = async () => {
    const settings = runnerSettings(status);
    setInvalid(false);
    if (!running && (settings.invalidInterval || settings.invalidPerTick)) return setInvalid(true);
    setBusy(true);
    setError(null);
    try {
      const next = running
        ? await stopRunner()
        : await startRunner({ intervalMinutes: Number(settings.interval), maxAutomationPerTick: Number(settings.perTick), heartbeatEnabled: settings.heartbeat });
      const fresh = next ?? (await getRunnerStatus());
      for (const key of ["kestrix.runner.interval", "kestrix.runner.perTick", "kestrix.runner.heartbeat"]) dropDraft(key);
      kestrix.setStatus(fresh);
      kestrix.announce(t(fresh.enabled ? "kestrix.runner.startedNow" : "kestrix.runner.stoppedNow"));
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  if (!status) return unread ? null : <p className="hint" role="status">{t("kestrix.loading")}</p>;
  return (
    <section className="k-runner-bar" aria-labelledby="k-runner-title" data-running={running}>
      <Banner
        tone={running ? "success" : "warning"}
        actions={
          <Button variant={running ? "secondary" : "primary"} busy={busy} onClick={() => void toggle()}>
            {t(running ? "kestrix.runner.stop" : "kestrix.runner.start")}
          </Button>
        }
      >
        <span className="k-runner-bar__state">
          <strong id="k-runner-title">{t("kestrix.runner.title")}</strong>{" "}
          <span id="k-runner-state">
            <StatusBadge tone={running ? "ok" : "warning"}>{t(running ? "kestrix.runner.running" : "kestrix.runner.stopped")}</StatusBadge>
          </span>
        </span>{" "}
        {running
          ? status.nextTickAt
            ? t("kestrix.runner.barNext", { when: when(status.nextTickAt) })
            : t("kestrix.runner.barRunning")
          : t("kestrix.runner.barStoppedWhy")}
        {invalid && !running ? <span className="k-warning"> {t("kestrix.runner.fixSettings")}</span> : null}
      </Banner>
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{errorText(error.reason)}</Banner> : null}
    </section>
  );
}

// The runner's own settings and what it last did, for the few who tune it: set while it
// is stopped, used when it starts.
export function RunnerSettings({ status }: { status: RunnerStatus | null }) {
  const drafts = useDrafts();
  const stored = storedSettings(status);
  const settings = {
    ...runnerSettings(status),
    setInterval: (next: string) => drafts.keep("kestrix.runner.interval", stored.interval, next),
    setPerTick: (next: string) => drafts.keep("kestrix.runner.perTick", stored.perTick, next),
    setHeartbeat: (next: boolean) => drafts.keep("kestrix.runner.heartbeat", stored.heartbeat, next),
  };
  const running = status?.enabled === true;
  return (
    <section className="k-panel" aria-labelledby="k-runner-settings-title">
      <h2 id="k-runner-settings-title">{t("kestrix.runner.settings")}</h2>
      {status ? (
        <dl className="k-facts">
          {status.lastTickAt ? (
            <>
              <dt>{t("kestrix.runner.lastTick")}</dt>
              <dd>{when(status.lastTickAt)}</dd>
            </>
          ) : null}
          {running && status.nextTickAt ? (
            <>
              <dt>{t("kestrix.runner.nextTick")}</dt>
              <dd>{when(status.nextTickAt)}</dd>
            </>
          ) : null}
          {status.inFlightTaskIds.length > 0 ? (
            <>
              <dt>{t("kestrix.runner.inFlight")}</dt>
              <dd>{number(status.inFlightTaskIds.length)}</dd>
            </>
          ) : null}
          {status.lastError ? (
            <>
              <dt>{t("kestrix.runner.note")}</dt>
              <dd>{backendText(status.lastError)}</dd>
            </>
          ) : null}
        </dl>
      ) : null}
      {running ? <p className="hint">{t("kestrix.runner.settingsWhileRunning")}</p> : null}
      <div className="k-runner-form">
        <TextField label={t("kestrix.runner.interval")} type="number" min={1} value={settings.interval} disabled={running} onChange={(e) => settings.setInterval(e.target.value)} error={!running && settings.invalidInterval ? t("kestrix.runner.invalidNumber") : undefined} />
        <TextField label={t("kestrix.runner.perTick")} type="number" min={1} value={settings.perTick} disabled={running} onChange={(e) => settings.setPerTick(e.target.value)} error={!running && settings.invalidPerTick ? t("kestrix.runner.invalidNumber") : undefined} />
        <Checkbox label={t("kestrix.runner.heartbeat")} checked={settings.heartbeat} disabled={running} onChange={settings.setHeartbeat} />
      </div>
    </section>
  );
}
