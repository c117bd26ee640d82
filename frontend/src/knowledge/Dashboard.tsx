import { useState } from "react";
import { useLive } from "../app/live";
import { rebuildIndex, type IndexedFileProblem } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText, laneLabel } from "../i18n/backendText";
import { number } from "../i18n/format";
import { Advanced, Banner, Button, Dialog, StatusBadge, errorText, ownFileName, showToast, type Tone } from "../ui";
import { indexPhase, indexState } from "./store";

// Rebuilding: the text index alone at once, or everything once the user has read that the
// pictures may go to the visual model.
function RebuildButton({ building }: { building: boolean }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState(false);
  const run = async (mode: "fts" | "full") => {
    setBusy(true);
    try {
      await rebuildIndex(mode);
      showToast({ tone: "success", text: t("knowledge.rebuild.scheduled") });
      setOpen(false);
      void indexState.reload();
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setBusy(false);
    }
  };
  return (
    <>
      <Button variant="ghost" disabled={building} onClick={() => setOpen(true)}>
        {t("knowledge.rebuild.open")}
      </Button>
      <Dialog
        open={open}
        title={t("knowledge.rebuild.title")}
        onClose={() => setOpen(false)}
        actions={
          <>
            <Button busy={busy} onClick={() => void run("full")}>{t("knowledge.rebuild.full")}</Button>
            <Button variant="primary" busy={busy} onClick={() => void run("fts")}>{t("knowledge.rebuild.text")}</Button>
          </>
        }
      >
        <p>{t("knowledge.rebuild.textHint")}</p>
        <p>{t("knowledge.rebuild.fullHint")}</p>
      </Dialog>
    </>
  );
}

function overallTone(status: string): Tone {
  if (status === "partial_failed") return "error";
  if (status === "indexing" || status === "pending") return "warning";
  if (status === "idle") return "ok";
  return "neutral";
}

export function statusLabel(status: string): string {
  switch (status) {
    case "indexing":
      return t("knowledge.status.indexing");
    case "partial_failed":
      return t("knowledge.status.partialFailed");
    case "pending":
      return t("knowledge.status.pending");
    case "idle":
    case "done":
    case "ready":
      return t("knowledge.status.done");
    case "failed":
      return t("knowledge.status.failed");
    default:
      return status;
  }
}


// Files the index could not read, or read only in part: each by name, with the
// full path on hover and the reader's reason beside it, in the reader's own words.
function ProblemFiles({ id, title, problems }: { id: string; title: string; problems: IndexedFileProblem[] }) {
  if (problems.length === 0) return null;
  return (
    <div className="knowledge-dashboard__failed">
      <h3 id={id}>{title}</h3>
      <ul aria-labelledby={id}>
        {problems.map((problem) => (
          <li key={`${problem.sourceId}:${problem.path}`}>
            <span className="knowledge-dashboard__file" title={problem.path}>{ownFileName(problem.path)}</span>
            <span className="knowledge-dashboard__reason" data-foreign="reader">{backendText(problem.reason)}</span>
          </li>
        ))}
      </ul>
    </div>
  );
}

// The index at a glance: how many files are in, what each stage has done, and every file
// that could not be read, with the reason the back end gave.
export function Dashboard() {
  const { value, error, loading } = useLive(indexState);
  if (!value) {
    return (
      <section className="knowledge-card" aria-labelledby="knowledge-dashboard-title">
        <h2 id="knowledge-dashboard-title">{t("knowledge.dashboard.title")}</h2>
        {error ? <Banner tone="error">{errorText(error)}</Banner> : <p className="knowledge__muted">{loading ? t("knowledge.loading") : ""}</p>}
      </section>
    );
  }
  const { status, board } = value;
  const overall = board.overall;
  const phase = indexPhase(value);
  const building = phase === "building";
  const waiting = phase === "waiting";
  const shownStatus = building ? "indexing" : waiting ? "pending" : overall.status;
  const failed = status.failedFiles ?? [];
  const truncated = status.truncatedFiles ?? [];
  const progressValue = building && status.rebuildProgress !== null ? Math.round(status.rebuildProgress * 100) : undefined;
  return (
    <section className="knowledge-card knowledge-dashboard" aria-labelledby="knowledge-dashboard-title" aria-busy={building || waiting || undefined}>
      <div className="knowledge-card__head">
        <h2 id="knowledge-dashboard-title">{t("knowledge.dashboard.title")}</h2>
        <span className="knowledge-card__tools">
          <StatusBadge tone={overallTone(shownStatus)} id="knowledge-index-status">{statusLabel(shownStatus)}</StatusBadge>
          <RebuildButton building={building || waiting} />
        </span>
      </div>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {status.lastError && failed.length === 0 ? (
        <Banner tone="warning">{t("knowledge.dashboard.lastError", { error: status.lastError })}</Banner>
      ) : null}
      <dl className="knowledge-dashboard__counts">
        <div>
          <dt>{t("knowledge.dashboard.indexed")}</dt>
          <dd data-count="indexed">{number(overall.indexedFiles)}</dd>
        </div>
        <div>
          <dt>{t("knowledge.dashboard.total")}</dt>
          <dd data-count="total">{number(overall.totalFiles)}</dd>
        </div>
        <div>
          <dt>{t("knowledge.dashboard.failed")}</dt>
          <dd data-count="failed">{number(Math.max(overall.failedFiles, failed.length))}</dd>
        </div>
      </dl>
      <progress
        className="knowledge-dashboard__progress"
        aria-label={t("knowledge.dashboard.progress")}
        max={progressValue !== undefined ? 100 : Math.max(overall.totalFiles, 1)}
        value={progressValue ?? overall.indexedFiles}
      />
      {/* Each stage of the index, for whoever looks into why a file is not found yet. */}
      <Advanced id="knowledge.index">
        <table className="knowledge-dashboard__lanes">
          <caption className="visually-hidden">{t("knowledge.dashboard.lanes")}</caption>
          <thead>
            <tr>
              <th scope="col">{t("knowledge.dashboard.lane")}</th>
              <th scope="col">{t("knowledge.dashboard.laneDone")}</th>
              <th scope="col">{t("knowledge.dashboard.laneFailed")}</th>
            </tr>
          </thead>
          <tbody>
            {board.lanes.map((lane) => (
              <tr key={lane.lane}>
                <th scope="row">{laneLabel(lane.lane, lane.label)}</th>
                <td>{t("knowledge.dashboard.ofTotal", { done: lane.done, total: lane.total })}</td>
                <td>{number(lane.failed)}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Advanced>
      <ProblemFiles id="knowledge-failed-title" title={t("knowledge.dashboard.failedFiles")} problems={failed} />
      <ProblemFiles id="knowledge-truncated-title" title={t("knowledge.dashboard.truncatedFiles")} problems={truncated} />
    </section>
  );
}
