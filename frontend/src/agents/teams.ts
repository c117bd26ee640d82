import type { ReviewDocket, TeamMember, TeamMessage, TeamSession, TeamTask } from "../ipc/agents";

export interface TeamView {
  members: TeamMember[];
  tasks: TeamTask[];
  messages: TeamMessage[];
}

// Puts the changed record in place of the one with its id, or adds it at the end.
export function upsert<T extends { id: string }>(list: T[], record: T): T[] {
  const at = list.findIndex((item) => item.id === record.id);
  if (at < 0) return [...list, record];
  const next = [...list];
  next[at] = record;
  return next;
}

// Applies one team event of the runtime to what the screen shows of that session. An
// event of another session, or of a kind the view does not hold, changes nothing.
export function applyTeamEvent(view: TeamView, sessionId: string, eventType: string, payload: Record<string, unknown>): TeamView {
  if (payload.collabSessionId !== sessionId) return view;
  const record = (key: string) => {
    const value = payload[key];
    return value !== null && typeof value === "object" && typeof (value as { id?: unknown }).id === "string" ? value : undefined;
  };
  switch (eventType) {
    case "runtime:collab-member-changed": {
      const member = record("member");
      return member ? { ...view, members: upsert(view.members, member as TeamMember) } : view;
    }
    case "runtime:collab-task-changed": {
      const task = record("task");
      return task ? { ...view, tasks: upsert(view.tasks, task as TeamTask) } : view;
    }
    case "runtime:collab-message-delivered": {
      const message = record("message");
      return message ? { ...view, messages: upsert(view.messages, message as TeamMessage) } : view;
    }
    default:
      return view;
  }
}

// A team's own record changed (paused, resumed, finished, or a team just made): the
// picker and the open team's line follow it as a reload would show it, for every team,
// not only the open one. Before the first answer there is no list to change.
export function applySessionEvent(sessions: TeamSession[] | undefined, payload: Record<string, unknown>): TeamSession[] | undefined {
  const session = payload.session as TeamSession | undefined;
  if (!sessions || !session || typeof session !== "object" || typeof session.id !== "string" || session.id !== payload.collabSessionId) return sessions;
  return upsert(sessions, session);
}

// A docket event carries the docket when it is raised and only the decision when it is
// decided; both update the card of that docket. Every team's dockets come through the same
// event, so one raised for another session is not the open team's to show (or decide).
export function applyDocketEvent(dockets: ReviewDocket[], sessionId: string, payload: Record<string, unknown>): ReviewDocket[] {
  const docket = payload.docket as ReviewDocket | undefined;
  if (docket && typeof docket.id === "string") return docket.sessionId === sessionId ? upsert(dockets, docket) : dockets;
  const decision = payload.decision as { docketId?: unknown; decision?: unknown } | undefined;
  if (decision && typeof decision.docketId === "string" && typeof decision.decision === "string") {
    return dockets.map((item) => (item.id === decision.docketId ? { ...item, status: decision.decision as string } : item));
  }
  return dockets;
}
