import { useState } from "react";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { number } from "../i18n/format";
import { getRunnerStatus, startRunner, stopRunner, type RunnerStatus } from "../ipc/kestrix";
import { Banner, Button, Checkbox, errorText, StatusBadge, TextField, useDrafts } from "../ui";
import { kestrix } from "./store";
import { when } from "./time";

// The runner that fires scheduled tasks: how often it looks, how many automatic tasks it
// runs each time, and whether it beats its heartbeat. Set while it is stopped; the fields
// show the runner's own values, and what was typed over them until it starts.
export function Runner({ status, unread }: { status: RunnerStatus | null; unread: boolean }) {
  const drafts = useDrafts();
  const stored = {
    interval: status ? String(status.intervalMinutes) : "20",
    perTick: status ? String(status.maxAutomationPerTick) : "2",
    heartbeat: status ? status.heartbeat?.enabled !== false : true,
  };
  const interval = drafts.read("kestrix.runner.interval", stored.interval);
  const perTick = drafts.read("kestrix.runner.perTick", stored.perTick);
  const heartbeat = drafts.read("kestrix.runner.heartbeat", stored.heartbeat);
  const setIntervalText = (next: string) => drafts.keep("kestrix.runner.interval", stored.interval, next);
  const setPerTick = (next: string) => drafts.keep("kestrix.runner.perTick", stored.perTick, next);
  const setHeartbeat = (next: boolean) => drafts.keep("kestrix.runner.heartbeat", stored.heartbeat, next);
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown } | null>(null);

  const running = status?.enabled === true;
  const invalidInterval = !(Number.isInteger(Number(interval)) && Number(interval) >= 1);
  const invalidPerTick = !(Number.isInteger(Number(perTick)) && Number(perTick) >= 1);

  const toggle = async () => {
    setBusy(true);
    setError(null);
    try {
      const next = running
        ? await stopRunner()
        : await startRunner({ intervalMinutes: Number(interval), maxAutomationPerTick: Number(perTick), heartbeatEnabled: heartbeat });
      const fresh = next ?? (await getRunnerStatus());
      drafts.drop("kestrix.runner.interval", "kestrix.runner.perTick", "kestrix.runner.heartbeat");
      kestrix.setStatus(fresh);
      kestrix.announce(t(fresh.enabled ? "kestrix.runner.startedNow" : "kestrix.runner.stoppedNow"));
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="k-panel" aria-labelledby="k-runner-title">
      <div className="k-panel-head">
        <h2 id="k-runner-title">{t("kestrix.runner.title")}</h2>
        {status ? (
          <span id="k-runner-state">
            <StatusBadge tone={running ? "ok" : "neutral"}>{t(running ? "kestrix.runner.running" : "kestrix.runner.stopped")}</StatusBadge>
          </span>
        ) : null}
      </div>
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{errorText(error.reason)}</Banner> : null}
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
      ) : unread ? null : (
        <p className="hint" role="status">{t("kestrix.loading")}</p>
      )}
      <form
        className="k-runner-form"
        onSubmit={(event) => {
          event.preventDefault();
          if (!running && (invalidInterval || invalidPerTick)) return;
          void toggle();
        }}
      >
        <TextField label={t("kestrix.runner.interval")} type="number" min={1} value={interval} disabled={running} onChange={(e) => setIntervalText(e.target.value)} error={!running && invalidInterval ? t("kestrix.runner.invalidNumber") : undefined} />
        <TextField label={t("kestrix.runner.perTick")} type="number" min={1} value={perTick} disabled={running} onChange={(e) => setPerTick(e.target.value)} error={!running && invalidPerTick ? t("kestrix.runner.invalidNumber") : undefined} />
        <Checkbox label={t("kestrix.runner.heartbeat")} checked={heartbeat} disabled={running} onChange={setHeartbeat} />
        <Button type="submit" variant={running ? "danger" : "primary"} busy={busy} disabled={!status}>
          {t(running ? "kestrix.runner.stop" : "kestrix.runner.start")}
        </Button>
      </form>
    </section>
  );
}
