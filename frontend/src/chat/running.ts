// A session's run on the back end as the page meets it: what it stored and what still runs
// when the page opens it, and stopping the turn that runs.
import { cancelTurn, createSession, getMessages, getRuntimeState, getToolResults, type ModelChoice, type SessionSummary } from "../ipc/chat";
import { saveDraft } from "./drafts";
import { historyRows, restorePending, takeHeldCalls, withHeldCalls, type HistoryRow } from "./history";
import { saveModelChoice } from "./modelChoice";
import { reduceTurn, startTurn, type TurnView } from "./turn";

// The stored messages and calls, and the turn still running, if any (after a reload
// mid-turn, say), with the calls that turn holds for the user and what it answered so far.
export async function readSession(
  sessionId: string,
  stale: () => boolean,
  to: { history: (change: (rows: HistoryRow[]) => HistoryRow[]) => void; running: (turn: TurnView) => void },
): Promise<void> {
  const [stored, tools, state] = await Promise.all([
    getMessages(sessionId),
    getToolResults(sessionId).catch(() => []),
    getRuntimeState(sessionId).catch(() => null),
  ]);
  if (stale()) return;
  const running = Boolean(state?.isProcessing);
  const { rows, held } = takeHeldCalls(historyRows(sessionId, stored, tools), running);
  to.history(() => rows);
  void restorePending(rows, stale, to.history);
  if (!running) return;
  const live = await withHeldCalls(startTurn(sessionId, ""), held);
  if (stale()) return;
  to.running(
    state?.partialResponse
      ? reduceTurn(live, {
          eventType: "runtime:text-delta",
          sessionId,
          payload: { stream: "response", content: state.partialResponse },
        })
      : live,
  );
}

// A cancel ends with no event: the run state says when the turn has stopped.
export async function stopTurn(sessionId: string): Promise<void> {
  await cancelTurn(sessionId);
  for (let attempt = 0; attempt < 20; attempt++) {
    const state = await getRuntimeState(sessionId);
    if (!state.isProcessing) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// A new chat's first send makes its session, under a placeholder title so the back end
// names it after that message. The draft and the model move to it, so a crash before the
// send is answered keeps them.
export async function newSession(draft: string, model: ModelChoice | null): Promise<SessionSummary> {
  const created = await createSession("");
  saveDraft(created.id, draft);
  saveDraft(null, "");
  saveModelChoice(created.id, model);
  saveModelChoice(null, null);
  return created;
}
