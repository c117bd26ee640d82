import { t, type MessageKey } from "../i18n";
import { list, number } from "../i18n/format";
import { backendText, memberName } from "../i18n/backendText";
import type { TeamSession, TeamTask } from "../ipc/agents";
import { StatusBadge, errorText, kDrawnPage, useDrawnPages, type Tone } from "../ui";
import type { TeamView } from "./teams";

const kStatusTone: Record<string, Tone> = {
  running: "ok",
  claimed: "ok",
  completed: "ok",
  approved: "ok",
  blocked: "warning",
  waiting_for_review: "warning",
  pending: "warning",
  changes_requested: "warning",
  failed: "error",
  rejected: "error",
};

// What the back end records as the reason of a task cancelled without one: the status
// already says Cancelled, so it is not repeated as if it were a failure.
const kNoReasonGiven = "cancelled";

function statusText(status: string): string {
  const key = `agents.teams.status.${status}` as MessageKey;
  const text = t(key);
  return text === key ? status : text;
}

export function Status({ status }: { status: string }) {
  return <StatusBadge tone={kStatusTone[status] ?? "neutral"}>{statusText(status)}</StatusBadge>;
}

export function TaskGraph({ view }: { view: TeamView }) {
  const nameOf = (memberId: string | null) => {
    const member = view.members.find((item) => item.id === memberId);
    return member ? memberName(member) : t("agents.teams.unassigned");
  };
  const titleOf = (task: TeamTask) => task.title || task.objective;
  const drawn = useDrawnPages(view.tasks.length, kDrawnPage);
  return (
    <ol className="agents-list" aria-label={t("agents.teams.tasks")}>
      {view.tasks.slice(0, drawn.shown).map((task) => (
        <li key={task.id} className="agents-item" data-status={task.status} aria-label={titleOf(task)}>
          <div className="agents-item__head">
            <h4>{titleOf(task)}</h4>
            <Status status={task.status} />
          </div>
          <p className="agents-item__where">
            {t("agents.teams.assignee", { name: nameOf(task.memberId) })}
            {task.progressPercent !== null ? ` · ${number(task.progressPercent)}%` : ""}
            {task.dependsOnTaskIds.length
              ? ` · ${t("agents.teams.after", {
                  tasks: list(
                    task.dependsOnTaskIds
                      .map((id) => view.tasks.find((other) => other.id === id))
                      .map((other) => (other ? titleOf(other) : "?")),
                  ),
                })}`
              : ""}
          </p>
          {task.failureReason && !(task.status === "cancelled" && task.failureReason === kNoReasonGiven) ? (
            <p className="ui-field__error">{backendText(task.failureReason)}</p>
          ) : null}
          {task.resultSummary ? <p>{task.resultSummary}</p> : null}
        </li>
      ))}
      {drawn.end}
    </ol>
  );
}

export function Members({ view, session }: { view: TeamView; session: TeamSession | undefined }) {
  return (
    <ul className="agents-members" aria-label={t("agents.teams.members")}>
      {view.members.map((member) => (
        <li key={member.id}>
          <strong>{memberName(member)}</strong>
          {member.id === session?.coordinatorMemberId ? ` · ${t("agents.teams.coordinator")}` : ""}
          {member.status ? <> · <Status status={member.status} /></> : null}
          {member.lastError ? <span className="ui-field__error"> {errorText(member.lastError)}</span> : null}
        </li>
      ))}
    </ul>
  );
}
