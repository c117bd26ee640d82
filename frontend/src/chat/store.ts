// One conversation as both chat surfaces show it: the session's transcript, the turns this
// page runs in it, their approvals, the composer's draft, attachments and model. Screens
// draw it and call its actions; runtime events and the back end's loss and return land here.
import { useEffect, useState } from "react";
import { Store, useStore } from "../app/live";
import { t } from "../i18n";
import { connection, type ConnectionState } from "../ipc/connection";
import {
  getContextUsage,
  onRuntimeEvent,
  sendMessage,
  type ModelChoice,
  type RuntimeEnvelope,
  type SessionSummary,
} from "../ipc/chat";
import { errorText, type Failure } from "../ui";
import { answerApproval, type ApprovalAnswer } from "./approvals";
import { EventBatch } from "./batch";
import type { PendingAttachment } from "./Composer";
import { saveAttachments, saveDraft } from "./drafts";
import { saveModelChoice } from "./modelChoice";
import { newSession, readSession, stopTurn } from "./running";
import { elicitations } from "./elicitations";
import { composerOf, derived, initialState, type ConversationState } from "./state";
import { answerKeptUnsaved, applyTurnEvents, cancelled, endedTurns, interrupted, kFormAnswered, startTurn, unsent, type Approval } from "./turn";

export interface ConversationOptions {
  // A turn of this conversation ended (answered, failed, cancelled by the back end).
  onTurnEnded?: (sessionId: string) => void;
  // The first send of a new chat made its session.
  onCreated?: (session: SessionSummary) => void;
}

export class Conversation extends Store<ConversationState> {
  // Counts the reads of the transcript: an answer to an older one is dropped.
  private reads = 0;
  private users = 0;
  private offs: (() => void)[] = [];
  private readonly events = new EventBatch((batch) => this.apply(batch));
  private unwatch: (() => void) | undefined;

  constructor(
    sessionId: string | null,
    private readonly options: ConversationOptions = {},
  ) {
    super(initialState(sessionId));
  }

  // Starts listening and reads the open session; the returned function stops.
  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.offs.push(
        onRuntimeEvent((envelope) => this.receive(envelope)),
        // The user's answer to a server's form shows on the call that asked, in order with
        // the call's own events.
        elicitations.onAnswered((answered) =>
          this.receive({ eventType: kFormAnswered, sessionId: null, payload: answered }),
        ),
        connection.subscribe((state) => this.linkChanged(state)),
        // What failed to load while the back end was away is read again.
        connection.onBack(() => {
          if (this.state.error !== null) void this.read();
          void this.refreshUsage();
        }),
      );
      void this.read();
    }
    return () => {
      this.users -= 1;
      if (this.users > 0) return;
      for (const off of this.offs) off();
      this.offs = [];
      this.reads += 1;
      this.watch(false);
    };
  }

  // Opens another session (or a new chat): its own draft, attachments and model come back with it.
  open(sessionId: string | null): void {
    if (sessionId === this.state.sessionId) return;
    this.events.clear();
    this.update({ sessionId, ...composerOf(sessionId) });
    void this.read();
  }

  // Reads the open session's stored transcript and its run state. The run state is kept
  // in memory only, so after a restart it says idle and no spinner is shown.
  async read(): Promise<void> {
    const read = ++this.reads;
    const id = this.state.sessionId;
    this.update({ history: [], turns: [], error: null, loading: id !== null, usage: id === null ? null : this.state.usage });
    if (id === null) return;
    void this.refreshUsage();
    const stale = () => read !== this.reads;
    try {
      await readSession(id, stale, {
        history: (change) => this.update({ history: change(this.state.history) }),
        running: (turn) => {
          // A turn this page started meanwhile is newer than the stored state.
          if (this.state.turns.length === 0) this.update({ turns: [turn] });
        },
      });
    } catch (error) {
      if (!stale()) this.update({ error: { reason: error } });
    } finally {
      if (!stale()) this.update({ loading: false });
    }
  }

  async refreshUsage(): Promise<void> {
    const id = this.state.sessionId;
    if (id === null) return;
    const usage = await getContextUsage(id).catch(() => null);
    if (this.state.sessionId === id) this.update({ usage });
  }

  setDraft = (draft: string): void => {
    this.update({ draft });
    saveDraft(this.state.sessionId, draft);
  };

  setAttachments = (attachments: PendingAttachment[]): void => {
    this.update({ attachments });
    saveAttachments(this.state.sessionId, attachments);
  };

  chooseModel = (model: ModelChoice | null): void => {
    this.update({ model });
    saveModelChoice(this.state.sessionId, model);
  };

  showBanner = (banner: Failure | null): void => this.update({ banner });

  announce = (announcement: string): void => this.update({ announcement });

  send = async (): Promise<void> => {
    const { draft, attachments, sending, model } = this.state;
    const text = draft.trim();
    if ((!text && attachments.length === 0) || sending) return;
    this.update({ sending: true, banner: null });
    let id = this.state.sessionId;
    const from = id;
    try {
      if (id === null) {
        const created = await newSession(draft, model);
        id = created.id;
        this.reads += 1;
        this.update({ sessionId: id, history: [], turns: [], loading: false, error: null });
        this.options.onCreated?.(created);
      }
      const index = this.state.turns.length;
      this.update({ turns: [...this.state.turns, startTurn(id, text)], sent: this.state.sent + 1 });
      await sendMessage({ sessionId: id, message: text, attachments: attachments.map((a) => a.attachment), model });
      // Sent: only now is the draft let go, unless the turn already failed and gave it back.
      const here = this.state.sessionId === id;
      const failed = here && this.state.turns[index]?.status === "error";
      saveDraft(id, failed ? text : "");
      // Sent with the message: they are no longer this chat's (nor the new chat's) to keep.
      saveAttachments(from, []);
      saveAttachments(id, []);
      if (here) this.update({ attachments: [], draft: failed ? text : "" });
    } catch (error) {
      // The turn that never started fails with the send's reason.
      this.update({ banner: { reason: error }, turns: this.state.turns.map((turn) => (turn.sessionId === id ? unsent(turn, errorText(error)) : turn)) });
    } finally {
      this.update({ sending: false });
    }
  };

  // Stop always ends the turn on screen; a cancel the back end did not confirm is said
  // beside it, so the user knows the back end may still be at work.
  cancel = async (): Promise<void> => {
    const id = this.state.sessionId;
    if (id === null) return;
    let failure: unknown;
    try {
      await stopTurn(id);
    } catch (error) {
      failure = error;
    }
    if (this.state.sessionId !== id) return;
    this.update({ turns: this.state.turns.map((turn) => (turn.sessionId === id ? cancelled(turn) : turn)) });
    this.announce(t("chat.announce.cancelled"));
    if (failure === undefined) void this.refreshUsage();
    else this.update({ banner: { told: () => t("chat.cancelUnconfirmed", { reason: errorText(failure) }) } });
  };

  // Approvals live in the turns of this page and in the restored history alike.
  answer = (approval: Approval, answer: ApprovalAnswer): void => {
    void answerApproval(approval, answer, {
      change: (change) =>
        this.update({
          turns: this.state.turns.map(change),
          history: this.state.history.map((row) => (row.kind === "turn" ? { ...row, turn: change(row.turn) } : row)),
        }),
      announce: this.announce,
    });
  };

  private receive(envelope: RuntimeEnvelope): void {
    const id = this.state.sessionId;
    if (id !== null && (!envelope.sessionId || envelope.sessionId === id)) this.events.push(envelope);
  }

  private apply(batch: RuntimeEnvelope[]): void {
    const id = this.state.sessionId;
    if (id === null) return;
    const before = this.state.turns;
    const after = applyTurnEvents(before, batch, id);
    if (after === before) return;
    this.update({ turns: after });
    for (const turn of endedTurns(before, after)) {
      if (turn.status === "error") {
        this.announce(t("chat.announce.failed"));
        // A failed message comes back to an empty composer, to be sent again; one whose
        // answer was kept but not saved was answered, and is not asked twice.
        if (turn.userText && !answerKeptUnsaved(turn) && this.state.draft.trim() === "") this.setDraft(turn.userText);
      } else if (turn.status === "done") {
        this.announce(t("chat.announce.done"));
      }
      void this.refreshUsage();
      this.options.onTurnEnded?.(id);
    }
    if (after.some((turn, index) => turn.approvals.length > (before[index]?.approvals.length ?? 0))) {
      this.announce(t("chat.announce.approval"));
    }
  }

  // A back end that went away takes its running turns with it: they end here, keeping
  // what they showed.
  private linkChanged(state: ConnectionState): void {
    if (state !== "lost") return;
    const before = this.state.turns;
    const after = before.map(interrupted);
    if (after.every((turn, index) => turn === before[index])) return;
    this.update({ turns: after });
    this.announce(t("chat.announce.interrupted"));
  }

  // While a turn runs the connection is checked more often, so a loss is noticed within seconds.
  private watch(on: boolean): void {
    if (on === (this.unwatch !== undefined)) return;
    this.unwatch?.();
    this.unwatch = on ? connection.watch() : undefined;
  }

  private update(change: Partial<ConversationState>): void {
    const next = { ...this.state, ...change };
    if (change.history !== undefined || change.turns !== undefined) {
      Object.assign(next, derived(next.history, next.turns));
    }
    this.set(next);
    this.watch(this.users > 0 && next.running);
  }
}

// The conversation a surface shows, made when it mounts and attached while it is shown.
export function useConversation(make: () => Conversation): [Conversation, ConversationState] {
  const [store] = useState(make);
  useEffect(() => store.attach(), [store]);
  return [store, useStore(store)];
}
