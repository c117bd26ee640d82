import { useEffect, useState } from "react";
import { openAsNewManuscript } from "../app/handoff";
import { navigate } from "../app/routes";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { cancelRun, readRunAnswer, runOutcome, runScheduledNow, type JobExecution } from "../ipc/kestrix";
import { Button, DetailPane, kDrawnPage, ItemList, StatusBadge, Toolbar, ToolbarButton, errorText, showToast, type Tone } from "../ui";
import { CancelIcon, ChatIcon, ManuscriptsIcon, RetryIcon, type Icon } from "../ui/icons";
import { kestrix } from "./store";
import { when } from "./time";

const runTones: Record<string, Tone> = { succeeded: "ok", completed: "ok", failed: "error", dead_lettered: "error", cancelled: "neutral", running: "warning", queued: "neutral", leased: "warning", retrying: "warning" };
const runLabel = (status: string) => {
  const key = `kestrix.run.${status}` as MessageKey;
  const text = t(key);
  return text === key ? status : text;
};
// A run is named by its task; the back end's fallback for a run whose task is gone is shown
// in the page's words.
const runTitle = (run: JobExecution) => (run.title ? backendText(run.title) : t("kestrix.task.untitled"));

interface Answer {
  text: string;
  // False when only the run's summary could be had: the whole answer was not readable.
  whole: boolean;
}

// The run's whole answer, or its summary when the answer cannot be read.
async function answerOf(run: JobExecution): Promise<Answer> {
  const whole = await readRunAnswer(run).catch(() => null);
  return whole === null ? { text: run.latestText, whole: false } : { text: whole, whole: true };
}

// A run's output continues as a draft in the manuscripts: the manuscript the run wrote
// itself, or else a new one holding its whole answer under the task's name. The draft is
// the creator's text only: the run's log, its chat and its files stay in the run's pane.
async function openRunAsDraft(run: JobExecution): Promise<void> {
  const written = run.artifacts.find((a) => a.kind === "manuscript" && a.relativePath);
  if (written?.relativePath) {
    navigate("manuscripts", { open: written.relativePath });
    return;
  }
  const title = runTitle(run);
  const answer = await answerOf(run);
  const lines = [
    `# ${title}`,
    "",
    // Said in the draft itself, which outlives this screen.
    ...(answer.whole ? [] : [`> ${t("kestrix.runs.summaryOnly")}`, ""]),
    answer.text,
  ];
  await openAsNewManuscript(`${lines.join("\n")}\n`, title);
}

interface RunAction {
  label: string;
  icon: Icon;
  danger?: boolean;
  run: () => Promise<void> | void;
}

// What can be done with a run as it stands: a finished one opens as a draft, a failed one
// of a task still there runs again, one with a chat opens it, one under way can be stopped.
function actionsOf(run: JobExecution, taskId?: string): RunAction[] {
  const actions: RunAction[] = [];
  if (taskId && runOutcome(run.status) === "failed") {
    actions.push({
      label: t("kestrix.runs.tryAgain"),
      icon: RetryIcon,
      run: async () => {
        await runScheduledNow(taskId);
        kestrix.announce(t("kestrix.tasks.ranNow"));
        kestrix.refreshSoon();
      },
    });
  }
  if (run.status === "succeeded" || run.status === "completed") actions.push({ label: t("handoff.run.draft"), icon: ManuscriptsIcon, run: () => openRunAsDraft(run) });
  if (run.sessionId) actions.push({ label: t("kestrix.runs.openSession"), icon: ChatIcon, run: () => navigate("chat", { session: run.sessionId! }) });
  if (run.status === "running" || run.status === "queued" || run.status === "leased") {
    actions.push({
      label: t("kestrix.runs.stop"),
      icon: CancelIcon,
      danger: true,
      run: async () => {
        await cancelRun(run.id);
        kestrix.announce(t("kestrix.runs.stopAsked"));
        kestrix.refreshSoon();
      },
    });
  }
  return actions;
}

const act = (action: RunAction) => () =>
  void Promise.resolve()
    .then(action.run)
    .catch((reason: unknown) => showToast({ tone: "error", text: errorText(reason) }));

export function RunList({ runs, selectedId, onSelect }: { runs: JobExecution[]; selectedId: string | undefined; onSelect: (run: JobExecution) => void }) {
  return (
    <section className="k-panel k-runs" aria-labelledby="k-runs-title">
      <h2 id="k-runs-title">{t("kestrix.runs.title")}</h2>
      {runs.length === 0 ? (
        <p className="hint">{t("kestrix.runs.empty")}</p>
      ) : (
        <ItemList
          items={runs}
          pageSize={kDrawnPage}
          keyOf={(run) => run.id}
          label={t("kestrix.runs.list")}
          selectedKey={selectedId}
          onSelect={onSelect}
          className="k-list"
          rowClassName="k-item"
          rowAttributes={(run) => ({ "data-run-id": run.id })}
          row={(run) => (
            <span className="k-item-main">
              <span className="k-item-head">
                <strong>{runTitle(run)}</strong>
                <StatusBadge tone={runTones[run.status] ?? "neutral"}>{runLabel(run.status)}</StatusBadge>
              </span>
              <span className="k-meta">
                {when(run.completedAt ?? run.createdAt)}
                {run.artifacts.length > 0 ? ` · ${t("kestrix.runs.outputs", { count: run.artifacts.length })}` : ""}
              </span>
              {run.latestText ? <span className="k-text">{run.latestText}</span> : null}
            </span>
          )}
          actions={(run) => (
            <span className="k-actions" role="group" aria-label={t("kestrix.runs.actions", { name: runTitle(run) })}>
              {actionsOf(run).map((action) => (
                <Button key={action.label} size="small" variant={action.danger ? "danger" : "secondary"} onClick={act(action)}>
                  {action.label}
                </Button>
              ))}
            </span>
          )}
        />
      )}
    </section>
  );
}

// The whole answer of the run shown, read when it is shown: undefined while it is read.
function useAnswer(run: JobExecution): Answer | undefined {
  const [read, setRead] = useState<{ key: string; answer: Answer }>();
  const key = JSON.stringify([run.id, run.sessionId, run.latestText, run.completedAt]);
  useEffect(() => {
    let shown = true;
    void answerOf(run).then((answer) => {
      if (shown) setRead({ key, answer });
    });
    return () => {
      shown = false;
    };
    // Read again only when the answer may have changed, not on every refresh of the list.
  }, [key]);
  return read?.key === key ? read.answer : undefined;
}

function RunAnswer({ run }: { run: JobExecution }) {
  const answer = useAnswer(run);
  if (answer === undefined) return <p className="k-meta" role="status">{t("kestrix.runs.answerLoading")}</p>;
  return (
    <>
      {answer.whole ? null : <p className="k-warning" role="note">{t("kestrix.runs.summaryOnly")}</p>}
      <p className="k-detail__text">{answer.text}</p>
    </>
  );
}

// One run chosen: its whole answer, its error and the files it made, and what can be done with it.
export function RunDetail({ run, taskId, onClose }: { run: JobExecution; taskId?: string; onClose: () => void }) {
  const actions = actionsOf(run, taskId);
  return (
    <DetailPane
      className="k-detail"
      title={runTitle(run)}
      onClose={onClose}
      closeLabel={t("kestrix.close")}
      toolbar={
        actions.length > 0 ? (
          <Toolbar label={t("kestrix.runs.detailActions")}>
            {actions.map((action) => (
              <ToolbarButton key={action.label} icon={action.icon} variant={action.danger ? "danger" : "secondary"} onClick={act(action)}>
                {action.label}
              </ToolbarButton>
            ))}
          </Toolbar>
        ) : null
      }
    >
      <p className="k-item-head">
        <StatusBadge tone={runTones[run.status] ?? "neutral"}>{runLabel(run.status)}</StatusBadge>
        <span className="k-meta">{when(run.completedAt ?? run.createdAt)}</span>
      </p>
      {run.latestText ? <RunAnswer run={run} /> : null}
      {run.error ? (
        <>
          <p className="k-error">{errorText(run.error)}</p>
          <p className="hint">{t(taskId ? "kestrix.runs.failedWhatToDo" : "kestrix.runs.failedWhatToDoGone")}</p>
        </>
      ) : null}
      {run.artifacts.length > 0 ? (
        <>
          <h3>{t("kestrix.runs.outputList")}</h3>
          <ul className="k-outputs" aria-label={t("kestrix.runs.outputList")}>
            {run.artifacts.map((a) => (
              <li key={a.path}>
                <span>{a.label || a.kind}</span> <code>{a.path}</code>
              </li>
            ))}
          </ul>
        </>
      ) : null}
    </DetailPane>
  );
}
