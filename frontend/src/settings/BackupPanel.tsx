import { useEffect, useState, type FormEvent } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { checkBackup, listSnapshots, runBackupNow, saveBackupSettings, type BackupSettings, type BackupStatus } from "../ipc/backup";
import { Banner, Button, Checkbox, LoadError, SelectField, StatusBadge, Switch, TextField } from "../ui";
import { backupFailureText } from "./backupText";
import { bytesText, durationText, phaseText } from "./backupShown";
import { backupSettings, backupStatus } from "./backupStore";
import { BackupTargetSection } from "./BackupTarget";

function StatusLine({ status, settings }: { status: BackupStatus | undefined; settings: BackupSettings }) {
  if (!status) return <StatusBadge tone="neutral">{t("system.loading")}</StatusBadge>;
  const success = status.lastSuccess;
  const progress = status.progress;
  return (
    <div className="backup-status" data-testid="backup-status">
      {status.state === "running" ? (
        <div className="backup-progress">
          <StatusBadge tone="neutral">
            {t("backup.status.running")} {phaseText(progress)}
            {progress && progress.percent > 0 ? ` · ${Math.floor(progress.percent)}%` : ""}
          </StatusBadge>
          <progress aria-label={t("backup.progress.label")} max={100} value={progress?.percent ?? undefined} />
          {progress && progress.filesTotal > 0 ? (
            <p className="backup-status__detail">
              {t("backup.progress.files", { done: progress.filesDone, total: progress.filesTotal })} ·{" "}
              {bytesText(progress.bytesDone)} / {bytesText(progress.bytesTotal)}
            </p>
          ) : null}
        </div>
      ) : null}
      {status.state === "waiting-for-target" ? (
        <Banner tone="warning">
          <strong>{t("backup.status.waiting")}</strong>
          {t("backup.status.retryAt", { reason: status.lastFailure ? backupFailureText(status.lastFailure.error) : "", when: when(status.nextAt, "time") })}
        </Banner>
      ) : null}
      {status.lastFailure && status.state === "failed" ? (
        <Banner tone="error">{t("backup.status.failed", { when: when(status.lastFailure.at), error: backupFailureText(status.lastFailure.error) })}</Banner>
      ) : null}
      {success ? (
        <p data-testid="backup-last-success">
          <StatusBadge tone="ok">{t("backup.status.last", { when: when(success.at) })}</StatusBadge>
          <span className="backup-status__detail">
            {" "}
            {t("backup.status.lastDetail", { added: bytesText(success.addedBytes), total: bytesText(success.totalBytes), duration: durationText(success.durationMs) })}
          </span>
        </p>
      ) : (
        <p>
          <StatusBadge tone="warning">{t(settings.target ? "backup.status.never" : "backup.status.noTarget")}</StatusBadge>
        </p>
      )}
      {settings.target ? (
        <p className="backup-status__detail">
          {settings.schedule.enabled && status.nextAt && status.state !== "waiting-for-target"
            ? t("backup.status.next", { when: when(status.nextAt) })
            : settings.schedule.enabled
              ? ""
              : t("backup.status.scheduleOff")}
        </p>
      ) : null}
    </div>
  );
}

function RunNow({ status, settings }: { status: BackupStatus | undefined; settings: BackupSettings }) {
  const [busy, setBusy] = useState(false);
  const [told, setTold] = useState<{ reason: unknown } | { already: true }>();
  const ready = Boolean(settings.target && settings.hasPassword && settings.resticAvailable);
  const running = status?.state === "running";
  async function run() {
    setBusy(true);
    setTold(undefined);
    try {
      const answer = await runBackupNow();
      if (!answer.started && answer.running) setTold({ already: true });
    } catch (reason) {
      setTold({ reason });
    } finally {
      setBusy(false);
    }
  }
  return (
    <div className="setup-form__actions">
      <Button variant="primary" busy={busy || running} disabled={!ready} onClick={() => void run()}>
        {t("backup.runNow")}
      </Button>
      {!ready ? <span className="backup-status__detail">{t("backup.runNow.needsTarget")}</span> : null}
      {told && "already" in told ? <span className="backup-status__detail">{t("backup.runNow.alreadyRunning")}</span> : null}
      {told && "reason" in told ? <Banner tone="error">{backupFailureText(told.reason)}</Banner> : null}
    </div>
  );
}

const kHours = Array.from({ length: 24 }, (_, hour) => hour);
const wholeIn = (text: string) => /^\d+$/.test(text.trim()) && Number(text) >= 1 && Number(text) <= 1000;

function ScheduleSection({ settings }: { settings: BackupSettings }) {
  const [enabled, setEnabled] = useState(settings.schedule.enabled);
  const [interval, setInterval] = useState(settings.schedule.interval);
  const [hour, setHour] = useState(settings.schedule.hour);
  const [keepDaily, setKeepDaily] = useState(String(settings.retention.keepDaily));
  const [keepWeekly, setKeepWeekly] = useState(String(settings.retention.keepWeekly));
  const [secrets, setSecrets] = useState(settings.include.secrets);
  const [busy, setBusy] = useState(false);
  const [told, setTold] = useState<{ reason: unknown } | { saved: true }>();
  // Setting a target turns the schedule on: the switch follows what was saved.
  useEffect(() => setEnabled(settings.schedule.enabled), [settings.schedule.enabled]);

  async function save(event: FormEvent) {
    event.preventDefault();
    setTold(undefined);
    if (!wholeIn(keepDaily) || !wholeIn(keepWeekly)) return;
    setBusy(true);
    try {
      await backupSettings.settle(
        saveBackupSettings({
          schedule: { enabled, interval, hour },
          retention: { keepDaily: Number(keepDaily), keepWeekly: Number(keepWeekly) },
          include: { secrets },
        }),
        (answer) => answer,
      );
      setTold({ saved: true });
    } catch (reason) {
      setTold({ reason });
    } finally {
      setBusy(false);
    }
  }
  return (
    <section className="setup-section" aria-labelledby="backup-schedule-heading">
      <h3 id="backup-schedule-heading">{t("backup.schedule.heading")}</h3>
      <form className="setup-form" noValidate onSubmit={(event) => void save(event)}>
        <Switch label={t("backup.schedule.enabled")} hint={t("backup.schedule.enabledHint")} checked={enabled} onChange={setEnabled} />
        <div className="backup-row">
          <SelectField
            label={t("backup.schedule.interval")}
            name="backup-interval"
            value={interval}
            disabled={!enabled}
            choices={[
              { value: "daily", label: t("backup.schedule.daily") },
              { value: "weekly", label: t("backup.schedule.weekly") },
            ]}
            onChange={(event) => setInterval(event.target.value as "daily" | "weekly")}
          />
          <SelectField
            label={t("backup.schedule.hour")}
            name="backup-hour"
            value={String(hour)}
            disabled={!enabled}
            choices={kHours.map((value) => ({ value: String(value), label: t("backup.schedule.hourValue", { hour: String(value).padStart(2, "0") }) }))}
            onChange={(event) => setHour(Number(event.target.value))}
          />
        </div>
        <div className="backup-row">
          <TextField label={t("backup.keepDaily")} name="backup-keepDaily" inputMode="numeric" value={keepDaily}
            error={wholeIn(keepDaily) ? undefined : t("backup.keepInvalid")} onChange={(event) => setKeepDaily(event.target.value)} />
          <TextField label={t("backup.keepWeekly")} name="backup-keepWeekly" inputMode="numeric" value={keepWeekly}
            error={wholeIn(keepWeekly) ? undefined : t("backup.keepInvalid")} onChange={(event) => setKeepWeekly(event.target.value)} />
        </div>
        <p className="ui-field__hint">{t("backup.keepHint")}</p>
        <Checkbox label={t("backup.include.secrets")} checked={secrets} onChange={setSecrets} />
        <p className={secrets ? "backup-warning backup-warning--on" : "backup-warning"}>{t("backup.include.secretsWarning")}</p>
        <div className="setup-form__actions">
          <Button type="submit" busy={busy}>
            {t("backup.schedule.save")}
          </Button>
        </div>
      </form>
      {told && "saved" in told ? <Banner tone="success">{t("backup.schedule.saved")}</Banner> : null}
      {told && "reason" in told ? <Banner tone="error">{backupFailureText(told.reason)}</Banner> : null}
    </section>
  );
}

type CheckOutcome = { ok: true } | { damaged: { id: string; time?: number }[] } | { reason: unknown };

function CheckSection() {
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<CheckOutcome>();
  async function check() {
    setBusy(true);
    setOutcome(undefined);
    try {
      const answer = await checkBackup();
      if (answer.damaged.length > 0) {
        // Named as the user knows them: by the day they were made.
        const times = new Map((await listSnapshots().catch(() => [])).map((snapshot) => [snapshot.id, snapshot.time]));
        setOutcome({ damaged: answer.damaged.map((id) => ({ id, time: times.get(id) })) });
      } else if (answer.ok) setOutcome({ ok: true });
      else setOutcome({ reason: answer.error ?? "" });
    } catch (reason) {
      setOutcome({ reason });
    } finally {
      setBusy(false);
    }
  }
  return (
    <section className="setup-section" aria-labelledby="backup-check-heading">
      <h3 id="backup-check-heading">{t("backup.check.heading")}</h3>
      <p className="setup-section__intro">{t("backup.check.intro")}</p>
      <Button busy={busy} onClick={() => void check()}>
        {t("backup.check.run")}
      </Button>
      {outcome && "ok" in outcome ? <Banner tone="success">{t("backup.check.ok")}</Banner> : null}
      {outcome && "reason" in outcome ? <Banner tone="error">{backupFailureText(outcome.reason)}</Banner> : null}
      {outcome && "damaged" in outcome ? (
        <Banner tone="error">
          <p>{t("backup.check.damaged", { count: outcome.damaged.length })}</p>
          <ul>
            {outcome.damaged.map((snapshot) => (
              <li key={snapshot.id}>{t("backup.check.damagedItem", { when: when(snapshot.time) || "?", id: snapshot.id.slice(0, 8) })}</li>
            ))}
          </ul>
          <p>{t("backup.check.damagedWhat")}</p>
        </Banner>
      ) : null}
    </section>
  );
}

// Backups of everything the creator made and set: where they go, when, what they keep,
// how the last one went, and one made now. A run goes on in the back end while the user
// types anywhere; its progress comes as events.
export function BackupPanel() {
  const settingsState = useLive(backupSettings);
  const status = useLive(backupStatus).value;
  const settings = settingsState.value;
  return (
    <section className="setup-section backup-panel" aria-labelledby="backup-heading">
      <h2 id="backup-heading">{t("backup.title")}</h2>
      <p className="setup-section__intro">{t("backup.intro")}</p>
      {settings === undefined ? (
        settingsState.error ? (
          <LoadError message={backupFailureText(settingsState.error)} onRetry={() => void backupSettings.reload()} />
        ) : (
          <StatusBadge tone="neutral">{t("system.loading")}</StatusBadge>
        )
      ) : (
        <>
          {!settings.resticAvailable ? <Banner tone="warning">{t("backup.noRestic")}</Banner> : null}
          <StatusLine status={status} settings={settings} />
          <RunNow status={status} settings={settings} />
          <BackupTargetSection settings={settings} />
          <ScheduleSection settings={settings} />
          {settings.target ? <CheckSection /> : null}
        </>
      )}
    </section>
  );
}
