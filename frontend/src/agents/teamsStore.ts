import { useEffect } from "react";
import { Store, useStore } from "../app/live";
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
} from "../ipc/agents";
import { connection } from "../ipc/connection";
import { events } from "../ipc/events";
import { applyDocketEvent, applySessionEvent, applyTeamEvent, type TeamView } from "./teams";

export interface TeamsState {
  // Undefined until the first answer.
  sessions: TeamSession[] | undefined;
  // The session shown; its lists are loaded when it is opened, then follow the events.
  open: string;
  view: TeamView;
  dockets: ReviewDocket[];
  // How many of the open session's latest messages were asked for, and whether the answer
  // was full, so that earlier ones may be there to ask for.
  messagesAsked: number;
  earlierMessages: boolean;
  // The open session's lists could not be read.
  error: unknown;
  // The sessions could not be read; a retry asks again.
  loadError: unknown;
}

const kFresh: TeamsState = {
  sessions: undefined,
  open: "",
  view: { members: [], tasks: [], messages: [] },
  dockets: [],
  messagesAsked: 0,
  earlierMessages: false,
  error: undefined,
  loadError: undefined,
};

// Messages of a team read at a time: the latest, then earlier ones as the user asks.
export const kMessagePage = 50;

// The teams at work and the one open: loaded when the screen opens, then kept current by
// the runtime's events. Events that arrive while the open session's lists load are kept
// and applied on top of them; the lists of a session the user has left are dropped.
class TeamsStore extends Store<TeamsState> {
  private users = 0;
  private offs: (() => void)[] = [];
  private generation = 0;
  private early: RuntimeEnvelope[] | undefined;

  constructor() {
    super(kFresh);
  }

  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.generation += 1;
      this.merge(kFresh);
      this.offs.push(events.on(kRuntimeEvent, (raw) => this.fold(raw as RuntimeEnvelope | null)));
      this.offs.push(connection.onBack(() => this.loadSessions()));
      this.loadSessions();
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) {
        for (const off of this.offs) off();
        this.offs = [];
      }
    };
  }

  loadSessions(): void {
    listTeamSessions().then(
      (found) => {
        this.merge({ sessions: found, loadError: undefined });
        if (!this.state.open && found[0]) this.openSession(found[0].id);
      },
      (reason) => this.merge({ loadError: reason }),
    );
  }

  openSession(sessionId: string): void {
    const generation = ++this.generation;
    this.early = [];
    this.merge({ open: sessionId, error: undefined, messagesAsked: kMessagePage, earlierMessages: false });
    if (!sessionId) return;
    Promise.all([listTeamMembers(sessionId), listTeamTasks(sessionId), listTeamMessages(sessionId, kMessagePage), listReviewDockets(sessionId)]).then(
      ([members, tasks, messages, dockets]) => {
        if (generation !== this.generation) return;
        let view: TeamView = { members, tasks, messages };
        let shown = dockets;
        for (const envelope of this.early ?? []) {
          if (envelope.eventType === "runtime:review-docket-changed") shown = applyDocketEvent(shown, sessionId, envelope.payload);
          else view = applyTeamEvent(view, sessionId, envelope.eventType, envelope.payload);
        }
        this.early = undefined;
        this.merge({ view, dockets: shown, earlierMessages: messages.length >= kMessagePage });
      },
      (reason) => {
        if (generation === this.generation) this.merge({ error: reason });
      },
    );
  }

  // A page more of the open session's messages, before those shown. Messages delivered
  // since the last read stay, after the ones read.
  showEarlierMessages(): Promise<void> {
    const open = this.state.open;
    const generation = this.generation;
    const asked = this.state.messagesAsked + kMessagePage;
    return listTeamMessages(open, asked).then((read) => {
      if (generation !== this.generation) return;
      const known = new Set(read.map((message) => message.id));
      const messages = [...read, ...this.state.view.messages.filter((message) => !known.has(message.id))];
      this.merge({ view: { ...this.state.view, messages }, messagesAsked: asked, earlierMessages: read.length >= asked });
    });
  }

  // The messages and decisions come back through the runtime's events, like anyone else's.
  send(body: string, toMemberId: string): Promise<unknown> {
    return sendTeamMessage(this.state.open, body, toMemberId || undefined);
  }

  decide(docket: ReviewDocket, decision: ReviewDecision, comment: string): Promise<unknown> {
    return decideReviewDocket(docket.id, decision, comment);
  }

  private fold(envelope: RuntimeEnvelope | null): void {
    if (!envelope || typeof envelope.eventType !== "string" || !envelope.payload) return;
    if (envelope.eventType === "runtime:collab-session-changed") {
      const sessions = applySessionEvent(this.state.sessions, envelope.payload);
      this.merge({ sessions });
      // The first team made while the screen is open is opened, as a reload would.
      if (!this.state.open && sessions?.[0]) this.openSession(sessions[0].id);
      return;
    }
    const open = this.state.open;
    if (!open) return;
    const docket = envelope.eventType === "runtime:review-docket-changed";
    if (!docket && !envelope.eventType.startsWith("runtime:collab-")) return;
    if (this.early) this.early.push(envelope);
    else if (docket) this.merge({ dockets: applyDocketEvent(this.state.dockets, open, envelope.payload) });
    else this.merge({ view: applyTeamEvent(this.state.view, open, envelope.eventType, envelope.payload) });
  }

}

export const teams = new TeamsStore();

export function useTeams(): TeamsState {
  useEffect(() => teams.attach(), []);
  return useStore(teams);
}
