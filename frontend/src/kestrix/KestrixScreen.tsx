import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { onLanguageChange, t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { navigate, useRouteParams } from "../app/routes";
import { openAsNewManuscript } from "../app/handoff";
import {
  cancelRun,
  getRunnerStatus,
  listRuns,
  listScheduled,
  listTasks,
  onRunnerStatus,
  onTaskEvent,
  startRunner,
  stopRunner,
  type JobExecution,
  type RunnerStatus,
  type ScheduledTask,
  type TaskListItem,
} from "../ipc/kestrix";
import { events } from "../ipc/events";
import { Banner, Button, Checkbox, errorText, StatusBadge, TextField, type Tone } from "../ui";
import { connection } from "../ipc/connection";
import { Profile } from "./Profile";
import { TaskComposer, TaskList } from "./Tasks";
import { when } from "./time";
import { number } from "../i18n/format";
import "./kestrix.css";

function Runner({ status, onStatus, announce, unread }: { status: RunnerStatus | null; onStatus: (s: RunnerStatus) => void; announce: (text: string) => void; unread: boolean }) {
  const [interval, setIntervalText] = useState("20");
  const [perTick, setPerTick] = useState("2");
  const [heartbeat, setHeartbeat] = useState(true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const seeded = useRef(false);
  useEffect(() => {
    if (!status || seeded.current) return;
    seeded.current = true;
    setIntervalText(String(status.intervalMinutes));
    setPerTick(String(status.maxAutomationPerTick));
    setHeartbeat(status.heartbeat?.enabled !== false);
  }, [status]);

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
      onStatus(fresh);
      announce(t(fresh.enabled ? "kestrix.runner.startedNow" : "kestrix.runner.stoppedNow"));
    } catch (reason) {
      setError(errorText(reason));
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
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{error}</Banner> : null}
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

const runTones: Record<string, Tone> = { succeeded: "ok", completed: "ok", failed: "error", dead_lettered: "error", cancelled: "neutral", running: "warning", queued: "neutral", leased: "warning", retrying: "warning" };
const runLabel = (status: string) => {
  const key = `kestrix.run.${status}` as MessageKey;
  const text = t(key);
  return text === key ? status : text;
};

// A run's output continues as a draft in the manuscripts: the manuscript the run wrote
// itself, or else a new one holding its answer, headed by the run it came from and
// listing its files.
async function openRunAsDraft(run: JobExecution): Promise<void> {
  const written = run.artifacts.find((a) => a.kind === "manuscript" && a.relativePath);
  if (written?.relativePath) {
    navigate("manuscripts", { open: written.relativePath });
    return;
  }
  const title = run.title || t("kestrix.task.untitled");
  const lines = [
    `# ${title}`,
    "",
    `> ${t("handoff.run.from", { title, when: when(run.completedAt ?? run.createdAt), id: run.id })}`,
    ...(run.sessionId ? [`> ${t("handoff.run.session", { id: run.sessionId })}`] : []),
    "",
    run.latestText,
  ];
  if (run.artifacts.length > 0) {
    lines.push("", `## ${t("kestrix.runs.outputList")}`, "", ...run.artifacts.map((a) => `- ${a.label || a.kind}: \`${a.path}\``));
  }
  await openAsNewManuscript(`${lines.join("\n")}\n`, title);
}

function Runs({ runs, announce, onChanged }: { runs: JobExecution[]; announce: (text: string) => void; onChanged: () => void }) {
  const [error, setError] = useState<string | null>(null);
  return (
    <section className="k-panel k-runs" aria-labelledby="k-runs-title">
      <h2 id="k-runs-title">{t("kestrix.runs.title")}</h2>
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{error}</Banner> : null}
      {runs.length === 0 ? <p className="hint">{t("kestrix.runs.empty")}</p> : (
        <ul className="k-list" aria-label={t("kestrix.runs.list")}>
          {runs.map((run) => (
            <li key={run.id} className="k-item" data-run-id={run.id}>
              <div className="k-item-main">
                <strong>{run.title || t("kestrix.task.untitled")}</strong>
                <StatusBadge tone={runTones[run.status] ?? "neutral"}>{runLabel(run.status)}</StatusBadge>
                <span className="k-meta">{when(run.completedAt ?? run.createdAt)}</span>
                {run.artifacts.length > 0 ? <span className="k-meta">{t("kestrix.runs.outputs", { count: run.artifacts.length })}</span> : null}
                {run.latestText ? <p className="k-text">{run.latestText}</p> : null}
                {run.error ? <p className="k-error">{errorText(run.error)}</p> : null}
                {run.artifacts.length > 0 ? (
                  <ul className="k-outputs" aria-label={t("kestrix.runs.outputList")}>
                    {run.artifacts.map((a) => (
                      <li key={a.path}>
                        <span>{a.label || a.kind}</span> <code>{a.path}</code>
                      </li>
                    ))}
                  </ul>
                ) : null}
              </div>
              <div className="k-actions" role="group" aria-label={t("kestrix.runs.actions", { name: run.title })}>
                {run.status === "succeeded" || run.status === "completed" ? (
                  <Button
                    onClick={async () => {
                      setError(null);
                      try {
                        await openRunAsDraft(run);
                      } catch (reason) {
                        setError(errorText(reason));
                      }
                    }}
                  >
                    {t("handoff.run.draft")}
                  </Button>
                ) : null}
                {run.sessionId ? (
                  <Button onClick={() => navigate("chat", { session: run.sessionId! })}>{t("kestrix.runs.openSession")}</Button>
                ) : null}
                {run.status === "running" || run.status === "queued" || run.status === "leased" ? (
                  <Button
                    variant="danger"
                    onClick={async () => {
                      setError(null);
                      try {
                        await cancelRun(run.id);
                        announce(t("kestrix.runs.stopAsked"));
                        onChanged();
                      } catch (reason) {
                        setError(errorText(reason));
                      }
                    }}
                  >
                    {t("kestrix.runs.stop")}
                  </Button>
                ) : null}
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function KestrixScreen() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);
  const [status, setStatus] = useState<RunnerStatus | null>(null);
  const [tasks, setTasks] = useState<ScheduledTask[]>([]);
  const [drafts, setDrafts] = useState<TaskListItem[]>([]);
  const [runs, setRuns] = useState<JobExecution[]>([]);
  // A read of the screen's state that failed: said once, with a retry, and no "nothing
  // here" beside it while nothing was ever read.
  const [statusUnread, setStatusUnread] = useState<string | null>(null);
  const [listsUnread, setListsUnread] = useState<string | null>(null);
  const [listsRead, setListsRead] = useState(false);
  const unread = statusUnread ?? listsUnread;
  const [announcement, setAnnouncement] = useState("");
  const statusEvents = useRef(0);
  const params = useRouteParams();
  const publish = params.get("publish");
  const publishTitle = params.get("title");

  const refresh = useCallback(async () => {
    try {
      const [scheduled, listed, executions] = await Promise.all([listScheduled(), listTasks(), listRuns()]);
      setTasks(scheduled);
      setDrafts(listed.filter((item) => item.requiresConfirmation));
      setRuns(executions);
      setListsRead(true);
      setListsUnread(null);
    } catch (reason) {
      setListsUnread(errorText(reason));
    }
  }, []);

  const readStatus = useCallback(() => {
    const seen = statusEvents.current;
    getRunnerStatus()
      .then((value) => {
        if (statusEvents.current === seen) setStatus(value);
        setStatusUnread(null);
      })
      .catch((reason) => setStatusUnread(errorText(reason)));
  }, []);
  const readAll = useCallback(() => {
    readStatus();
    void refresh();
  }, [readStatus, refresh]);
  useEffect(() => connection.onBack(readAll), [readAll]);

  // A burst of events (a run starting, ending, the status after it) reads the lists once.
  const pending = useRef<ReturnType<typeof setTimeout> | null>(null);
  const refreshSoon = useCallback(() => {
    if (pending.current) return;
    pending.current = setTimeout(() => {
      pending.current = null;
      void refresh();
    }, 150);
  }, [refresh]);

  useEffect(() => {
    const offStatus = onRunnerStatus((next) => {
      statusEvents.current += 1;
      setStatus(next);
      refreshSoon();
    });
    const offTask = onTaskEvent((event) => {
      setAnnouncement(t(event.eventType === "task_failed" ? "kestrix.runs.failedNow" : "kestrix.runs.doneNow", { name: event.taskName }));
      refreshSoon();
    });
    // A run's start and finish are announced as task checkpoints.
    const offRuntime = events.on("runtime:event", (payload) => {
      const envelope = payload as { eventType?: unknown; payload?: { checkpointType?: unknown } } | null;
      const type = envelope?.payload?.checkpointType;
      if (envelope?.eventType === "runtime:checkpoint" && typeof type === "string" && type.startsWith("task.")) refreshSoon();
    });
    readAll();
    return () => {
      offStatus();
      offTask();
      offRuntime();
      if (pending.current) clearTimeout(pending.current);
    };
  }, [readAll, refreshSoon]);

  const onStatus = useCallback((next: RunnerStatus) => {
    statusEvents.current += 1;
    setStatus(next);
  }, []);

  return (
    <section className="kestrix" aria-labelledby="kestrix-title">
      <h1 id="kestrix-title">{t("kestrix.title")}</h1>
      {unread ? (
        <Banner tone="error" actions={<Button onClick={readAll}>{t("ui.retry")}</Button>}>
          {unread}
        </Banner>
      ) : null}
      <div className="k-grid">
        <div className="k-column">
          <Runner status={status} onStatus={onStatus} announce={setAnnouncement} unread={statusUnread !== null} />
          <TaskComposer key={publish ?? ""} announce={setAnnouncement} onChanged={refreshSoon} publish={publish ? { file: publish, title: publishTitle || publish } : undefined} />
          <Profile announce={setAnnouncement} />
        </div>
        <div className="k-column">
          {listsRead || listsUnread === null ? (
            <>
              <TaskList tasks={tasks} drafts={drafts} announce={setAnnouncement} onChanged={refreshSoon} />
              <Runs runs={runs} announce={setAnnouncement} onChanged={refreshSoon} />
            </>
          ) : null}
        </div>
      </div>
      <div className="sr-only" aria-live="polite" role="status">
        {announcement}
      </div>
    </section>
  );
}
