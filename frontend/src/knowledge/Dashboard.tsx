import { useLive } from "../app/live";
import { t } from "../i18n";
import { Banner, StatusBadge, errorText, type Tone } from "../ui";
import { indexState } from "./store";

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

const fileName = (path: string) => path.split("/").pop() || path;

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
  const building = status.isBuilding || overall.status === "indexing";
  const shownStatus = building ? "indexing" : overall.status;
  const failed = status.failedFiles ?? [];
  const truncated = status.truncatedFiles ?? [];
  const progressValue = building && status.rebuildProgress !== null ? Math.round(status.rebuildProgress * 100) : undefined;
  return (
    <section className="knowledge-card knowledge-dashboard" aria-labelledby="knowledge-dashboard-title" aria-busy={building || undefined}>
      <div className="knowledge-card__head">
        <h2 id="knowledge-dashboard-title">{t("knowledge.dashboard.title")}</h2>
        <StatusBadge tone={overallTone(shownStatus)} id="knowledge-index-status">{statusLabel(shownStatus)}</StatusBadge>
      </div>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      <dl className="knowledge-dashboard__counts">
        <div>
          <dt>{t("knowledge.dashboard.indexed")}</dt>
          <dd data-count="indexed">{overall.indexedFiles}</dd>
        </div>
        <div>
          <dt>{t("knowledge.dashboard.total")}</dt>
          <dd data-count="total">{overall.totalFiles}</dd>
        </div>
        <div>
          <dt>{t("knowledge.dashboard.failed")}</dt>
          <dd data-count="failed">{Math.max(overall.failedFiles, failed.length)}</dd>
        </div>
      </dl>
      <progress
        className="knowledge-dashboard__progress"
        aria-label={t("knowledge.dashboard.progress")}
        max={progressValue !== undefined ? 100 : Math.max(overall.totalFiles, 1)}
        value={progressValue ?? overall.indexedFiles}
      />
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
              <th scope="row">{lane.label}</th>
              <td>{t("knowledge.dashboard.ofTotal", { done: lane.done, total: lane.total })}</td>
              <td>{lane.failed}</td>
            </tr>
          ))}
        </tbody>
      </table>
      {failed.length > 0 ? (
        <div className="knowledge-dashboard__failed">
          <h3 id="knowledge-failed-title">{t("knowledge.dashboard.failedFiles")}</h3>
          <ul aria-labelledby="knowledge-failed-title">
            {failed.map((problem) => (
              <li key={`${problem.sourceId}:${problem.path}`}>
                <span className="knowledge-dashboard__file" title={problem.path}>{fileName(problem.path)}</span>
                <span className="knowledge-dashboard__reason">{problem.reason}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
      {truncated.length > 0 ? (
        <div className="knowledge-dashboard__failed">
          <h3 id="knowledge-truncated-title">{t("knowledge.dashboard.truncatedFiles")}</h3>
          <ul aria-labelledby="knowledge-truncated-title">
            {truncated.map((problem) => (
              <li key={`${problem.sourceId}:${problem.path}`}>
                <span className="knowledge-dashboard__file" title={problem.path}>{fileName(problem.path)}</span>
                <span className="knowledge-dashboard__reason">{problem.reason}</span>
              </li>
            ))}
          </ul>
        </div>
      ) : null}
    </section>
  );
}
