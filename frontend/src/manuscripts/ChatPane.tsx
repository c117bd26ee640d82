import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { t } from "../i18n";
import { cancelTurn, getMessages, getToolResults, onRuntimeEvent, sendMessage, type RuntimeEnvelope } from "../ipc/chat";
import { Composer, type PendingAttachment } from "../chat/Composer";
import { loadDraft, saveDraft } from "../chat/drafts";
import { historyRows, type HistoryRow } from "../chat/history";
import { Transcript, type Row, type TurnHandlers } from "../chat/Transcript";
import { applyTurnEvents, startTurn, cancelled, type TurnView } from "../chat/turn";
import { Banner, errorText } from "../ui";
import "../chat/chat.css";

// The chat bound to the open manuscript, beside the editor. What the agent writes to the
// manuscript arrives in the editor as a proposal; this pane only talks.
export function ChatPane({ sessionId, onTurnEnded }: { sessionId: string; onTurnEnded: () => void }) {
  const [history, setHistory] = useState<HistoryRow[]>([]);
  const [turns, setTurns] = useState<TurnView[]>([]);
  const [loading, setLoading] = useState(true);
  const [draft, setDraftState] = useState(() => loadDraft(sessionId));
  const [attachments, setAttachments] = useState<PendingAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const turnsRef = useRef(turns);
  turnsRef.current = turns;
  const ended = useRef(onTurnEnded);
  ended.current = onTurnEnded;

  useEffect(() => {
    let stale = false;
    setLoading(true);
    setTurns([]);
    setDraftState(loadDraft(sessionId));
    (async () => {
      try {
        const [messages, tools] = await Promise.all([getMessages(sessionId), getToolResults(sessionId).catch(() => [])]);
        if (!stale) setHistory(historyRows(sessionId, messages, tools));
      } catch (error) {
        if (!stale) setBanner(errorText(error));
      } finally {
        if (!stale) setLoading(false);
      }
    })();
    return () => {
      stale = true;
    };
  }, [sessionId]);

  useEffect(
    () =>
      onRuntimeEvent((envelope) => {
        const before = turnsRef.current;
        const after = applyTurnEvents(before, [envelope], sessionId);
        if (after === before) return;
        turnsRef.current = after;
        setTurns(after);
        const last = after[after.length - 1];
        const previous = before[after.length - 1];
        if (last && last.status !== "running" && (!previous || previous.status === "running")) ended.current();
      }),
    [sessionId],
  );

  const setDraft = useCallback(
    (text: string) => {
      setDraftState(text);
      saveDraft(sessionId, text);
    },
    [sessionId],
  );

  const running = turns.some((turn) => turn.status === "running");

  const onSend = useCallback(async () => {
    const text = draft.trim();
    if (!text || sending) return;
    setSending(true);
    setBanner(null);
    turnsRef.current = [...turnsRef.current, startTurn(sessionId, text)];
    setTurns(turnsRef.current);
    try {
      await sendMessage({ sessionId, message: text, attachments: attachments.map((a) => a.attachment) });
      setAttachments([]);
      setDraftState("");
      saveDraft(sessionId, "");
    } catch (error) {
      setBanner(errorText(error));
      setTurns((list) =>
        list.map((turn) =>
          turn.status === "running" && turn.items.length === 0
            ? { ...turn, status: "error", error: { title: errorText(error), detail: "", hint: "" } }
            : turn,
        ),
      );
    } finally {
      setSending(false);
    }
  }, [attachments, draft, sending, sessionId]);

  const onCancel = useCallback(async () => {
    try {
      await cancelTurn(sessionId);
      setTurns((list) => list.map(cancelled));
    } catch (error) {
      setBanner(errorText(error));
    }
  }, [sessionId]);

  const handlers: TurnHandlers = useMemo(
    () => ({
      // Approvals of commands belong to the chat screen; this pane shows them only.
      onRetry: (turn) => setDraft(turn.userText),
      onLinkError: (message) => setBanner(message),
    }),
    [setDraft],
  );

  const rows: Row[] = useMemo(
    () => [...history, ...turns.map((turn, index) => ({ kind: "turn" as const, key: `turn:${index}`, turn }))],
    [history, turns],
  );

  return (
    <section className="ms-chat chat" aria-label={t("manuscripts.chat.label")}>
      {banner ? (
        <Banner tone="error" onDismiss={() => setBanner(null)}>
          {banner}
        </Banner>
      ) : null}
      <Transcript rows={rows} handlers={handlers} loading={loading} />
      <Composer
        draft={draft}
        onDraft={setDraft}
        attachments={attachments}
        onAttachments={setAttachments}
        running={running}
        disabled={sending}
        onSend={() => void onSend()}
        onCancel={() => void onCancel()}
        onError={setBanner}
      />
    </section>
  );
}
