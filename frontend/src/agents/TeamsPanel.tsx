import { useCallback, useEffect, useState, type FormEvent } from "react";
import { t, type MessageKey } from "../i18n";
import { backendText, riskLevel } from "../i18n/backendText";
import { list, number } from "../i18n/format";
import {
  decideReviewDocket,
  kRuntimeEvent,
  listReviewDockets,
  listTeamMembers,
  listTeamMessages,
  listTeamSessions,
  listTeamTasks,
  sendTeamMessage,
  type ReviewDecision,
  type ReviewDocket,
  type RuntimeEnvelope,
  type TeamSession,
  type TeamTask,
} from "../ipc/agents";
import { events } from "../ipc/events";
import { Banner, Button, errorText, SelectField, StatusBadge, TextField, type Tone } from "../ui";
import { connection } from "../ipc/connection";
import { applyDocketEvent, applyTeamEvent, type TeamView } from "./teams";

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

function statusText(status: string): string {
  const key = `agents.teams.status.${status}` as MessageKey;
  const text = t(key);
  return text === key ? status : text;
}

function Status({ status }: { status: string }) {
  return <StatusBadge tone={kStatusTone[status] ?? "neutral"}>{statusText(status)}</StatusBadge>;
}

function TaskGraph({ view }: { view: TeamView }) {
  const nameOf = (memberId: string | null) => view.members.find((member) => member.id === memberId)?.displayName ?? t("agents.teams.unassigned");
  const titleOf = (task: TeamTask) => task.title || task.objective;
  return (
    <ol className="agents-list" aria-label={t("agents.teams.tasks")}>
      {view.tasks.map((task) => (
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
          {task.failureReason ? <p className="ui-field__error">{task.failureReason}</p> : null}
          {task.resultSummary ? <p>{task.resultSummary}</p> : null}
        </li>
      ))}
    </ol>
  );
}

function Mailbox({ sessionId, view }: { sessionId: string; view: TeamView }) {
  const [text, setText] = useState("");
  const [to, setTo] = useState("");
  const [error, setError] = useState("");
  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!text.trim()) return;
    setError("");
    try {
      await sendTeamMessage(sessionId, text.trim(), to || undefined);
      setText("");
    } catch (reason) {
      setError(errorText(reason));
    }
  }
  const nameOf = (memberId: string | null) => view.members.find((member) => member.id === memberId)?.displayName;
  return (
    <div>
      <h3>{t("agents.teams.mailbox")}</h3>
      {view.messages.length === 0 ? <p className="setup-section__intro">{t("agents.teams.noMessages")}</p> : null}
      <ol className="agents-mail" aria-label={t("agents.teams.mailbox")}>
        {view.messages.map((message) => (
          <li key={message.id}>
            <span className="agents-item__where">
              {nameOf(message.fromMemberId) ?? t("agents.teams.you")} → {nameOf(message.toMemberId) ?? t("agents.teams.everyone")}
            </span>
            <p>{message.body}</p>
          </li>
        ))}
      </ol>
      <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
        <SelectField label={t("agents.teams.to")} value={to}
          choices={[{ value: "", label: t("agents.teams.everyone") }, ...view.members.map((member) => ({ value: member.id, label: member.displayName }))]}
          onChange={(event) => setTo(event.target.value)} />
        <TextField label={t("agents.teams.message")} value={text} onChange={(event) => setText(event.target.value)} />
        {error ? <Banner tone="error">{error}</Banner> : null}
        <div className="setup-form__actions">
          <Button type="submit" disabled={!text.trim()}>
            {t("agents.teams.send")}
          </Button>
        </div>
      </form>
    </div>
  );
}

function DocketCard({ docket }: { docket: ReviewDocket }) {
  const [comment, setComment] = useState("");
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  async function decide(decision: ReviewDecision) {
    setBusy(decision);
    setError("");
    try {
      await decideReviewDocket(docket.id, decision, comment);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  }
  return (
    <li className="agents-item" aria-label={backendText(docket.title)}>
      <div className="agents-item__head">
        <h4>{backendText(docket.title)}</h4>
        <Status status={docket.status} />
      </div>
      <p>{backendText(docket.summary)}</p>
      {docket.body ? <p className="agents-item__where">{docket.body}</p> : null}
      <p className="agents-item__where">{t("agents.teams.risk", { risk: riskLevel(docket.riskLevel) })}</p>
      {docket.status === "pending" ? (
        <>
          <TextField label={t("agents.teams.comment")} value={comment} onChange={(event) => setComment(event.target.value)} />
          <div className="setup-form__actions">
            <Button variant="primary" busy={busy === "approve"} onClick={() => void decide("approve")}>
              {t("agents.teams.approve")}
            </Button>
            <Button busy={busy === "request_changes"} onClick={() => void decide("request_changes")}>
              {t("agents.teams.requestChanges")}
            </Button>
            <Button variant="danger" busy={busy === "reject"} onClick={() => void decide("reject")}>
              {t("agents.teams.reject")}
            </Button>
          </div>
        </>
      ) : null}
      {error ? <Banner tone="error">{error}</Banner> : null}
    </li>
  );
}

// A team at work: its members, its tasks as they move, the mailbox and what waits for
// the user's decision. Everything after the first load comes from the runtime's events.
export function TeamsPanel() {
  const [sessions, setSessions] = useState<TeamSession[] | undefined>();
  const [open, setOpen] = useState("");
  const [view, setView] = useState<TeamView>({ members: [], tasks: [], messages: [] });
  const [dockets, setDockets] = useState<ReviewDocket[]>([]);
  const [error, setError] = useState("");
  const [loadError, setLoadError] = useState("");

  const loadSessions = useCallback(() => {
    listTeamSessions().then(
      (found) => {
        setSessions(found);
        setLoadError("");
        setOpen((current) => current || found[0]?.id || "");
      },
      (reason) => setLoadError(errorText(reason)),
    );
  }, []);
  useEffect(() => {
    loadSessions();
    return connection.onBack(loadSessions);
  }, [loadSessions]);

  useEffect(() => {
    if (!open) return;
    let loaded = false;
    // Events that arrive while the lists load are kept and applied on top of them.
    const early: RuntimeEnvelope[] = [];
    const off = events.on(kRuntimeEvent, (raw) => {
      const envelope = raw as RuntimeEnvelope | null;
      if (!envelope || typeof envelope.eventType !== "string" || !envelope.payload) return;
      if (envelope.eventType === "runtime:review-docket-changed") {
        setDockets((current) => applyDocketEvent(current, envelope.payload));
        return;
      }
      if (!envelope.eventType.startsWith("runtime:collab-")) return;
      if (!loaded) early.push(envelope);
      else setView((current) => applyTeamEvent(current, open, envelope.eventType, envelope.payload));
    });
    Promise.all([listTeamMembers(open), listTeamTasks(open), listTeamMessages(open), listReviewDockets(open)]).then(
      ([members, tasks, messages, found]) => {
        let next: TeamView = { members, tasks, messages };
        for (const envelope of early) next = applyTeamEvent(next, open, envelope.eventType, envelope.payload);
        loaded = true;
        setView(next);
        setDockets(found);
      },
      (reason) => setError(errorText(reason)),
    );
    return off;
  }, [open]);

  const session = sessions?.find((item) => item.id === open);
  return (
    <section className="setup-section" aria-labelledby="teams-heading">
      <h2 id="teams-heading">{t("agents.group.teams")}</h2>
      <p className="setup-section__intro">{t("agents.teams.intro")}</p>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {loadError ? (
        <Banner tone="error" actions={<Button onClick={loadSessions}>{t("ui.retry")}</Button>}>
          {loadError}
        </Banner>
      ) : null}
      {sessions === undefined ? (
        loadError ? null : <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : sessions.length === 0 ? (
        <p className="setup-section__intro">{t("agents.teams.none")}</p>
      ) : (
        <>
          <SelectField label={t("agents.teams.session")} value={open}
            choices={sessions.map((item) => ({ value: item.id, label: item.title || item.objective }))}
            onChange={(event) => setOpen(event.target.value)} />
          {session ? (
            <p className="agents-item__where">
              {session.objective} · <Status status={session.status} />
            </p>
          ) : null}
          <h3>{t("agents.teams.members")}</h3>
          <ul className="agents-members" aria-label={t("agents.teams.members")}>
            {view.members.map((member) => (
              <li key={member.id}>
                <strong>{member.displayName}</strong>
                {member.id === session?.coordinatorMemberId ? ` · ${t("agents.teams.coordinator")}` : ""}
                {member.status ? <> · <Status status={member.status} /></> : null}
                {member.lastError ? <span className="ui-field__error"> {errorText(member.lastError)}</span> : null}
              </li>
            ))}
          </ul>
          <h3>{t("agents.teams.tasks")}</h3>
          <TaskGraph view={view} />
          <h3>{t("agents.teams.dockets")}</h3>
          {dockets.length === 0 ? <p className="setup-section__intro">{t("agents.teams.noDockets")}</p> : null}
          <ul className="agents-list" aria-label={t("agents.teams.dockets")}>
            {dockets.map((docket) => (
              <DocketCard key={docket.id} docket={docket} />
            ))}
          </ul>
          <Mailbox sessionId={open} view={view} />
        </>
      )}
    </section>
  );
}
