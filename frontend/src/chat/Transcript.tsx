import { useVirtualizer } from "@tanstack/react-virtual";
import { memo, useCallback, useEffect, useLayoutEffect, useRef } from "react";
import { language, t, type Language } from "../i18n";
import type { ChatMessage } from "../ipc/chat";
import { Button, ErrorNotice, LoadError, type Failure } from "../ui";
import { useScrollerAfterPaint } from "../ui/virtualStart";
import { AnswerActions } from "./AnswerActions";
import { Markdown } from "./Markdown";
import { awaitsAnswer } from "./approvals";
import { messageText } from "./history";
import type { Row } from "./state";
import { ApprovalResult, ThinkingView, ToolCardView } from "./TurnParts";
import { answerKeptUnsaved, answerText, type TurnError, type TurnView } from "./turn";

export interface TurnHandlers {
  onRetry: (turn: TurnView) => void;
  onLinkError: (failure: Failure) => void;
}

// `lang`, the page's language, is a prop of each row so that a switch draws the row's own
// words (its labels, an error notice) again: a row is otherwise drawn only when it changes.
const StoredMessage = memo(function StoredMessage({
  message,
  onLinkError,
}: {
  message: ChatMessage;
  onLinkError: (failure: Failure) => void;
  lang: Language;
}) {
  const user = message.role === "user";
  return (
    <article className={`message message-${user ? "user" : "assistant"}`} aria-label={user ? t("chat.you") : t("chat.assistant")}>
      {user ? <p className="user-text" data-user-content>{messageText(message)}</p> : <Markdown source={messageText(message)} complete onError={onLinkError} />}
      {!user && messageText(message) ? <AnswerActions text={messageText(message)} onError={onLinkError} /> : null}
    </article>
  );
});

// A failed turn as the error notice reads it: the back end's classification picks the
// sentence, and its raw text goes behind the details.
function turnErrorFacts(error: TurnError) {
  const title = error.title || t("chat.error.generic");
  return { category: error.category, statusCode: error.statusCode, title, raw: error.detail || title };
}

const TurnRow = memo(function TurnRow({ turn, handlers }: { turn: TurnView; handlers: TurnHandlers; lang: Language }) {
  const streamed = turn.items.some((item) => item.kind === "text");
  const final = !streamed && turn.finalText ? turn.finalText : "";
  const kept = answerKeptUnsaved(turn);
  // A shell escalation or an MCP approval shows inside the card of the call that asked for it.
  const attached = new Set(
    turn.items.flatMap((item) => (item.kind === "tool" ? [`cli:${item.escalationId ?? ""}`, `mcp:${item.callId}`] : [])),
  );
  return (
    <div className="turn" data-status={turn.status}>
      {turn.userText ? (
        <article className="message message-user" aria-label={t("chat.you")}>
          <p className="user-text" data-user-content>{turn.userText}</p>
          {turn.status === "error" && turn.error ? (
            <div className="turn-error">
              <ErrorNotice
                error={turnErrorFacts(turn.error)}
                actions={
                  kept ? undefined : (
                    <Button size="small" onClick={() => handlers.onRetry(turn)}>
                      {t("chat.error.editAgain")}
                    </Button>
                  )
                }
              />
            </div>
          ) : null}
        </article>
      ) : null}
      {!turn.userText && turn.status === "error" && turn.error ? (
        <div className="turn-error">
          <ErrorNotice error={turnErrorFacts(turn.error)} />
        </div>
      ) : null}
      <article className="message message-assistant" aria-label={t("chat.assistant")} aria-busy={turn.status === "running"}>
        {turn.items.map((item) => {
          if (item.kind === "thinking") return <ThinkingView key={item.id} block={item} />;
          if (item.kind === "tool") {
            // The bar above the composer answers a waiting call; its card's status says the rest.
            return <ToolCardView key={item.id} card={item} />;
          }
          return (
            <div key={item.id} className="answer">
              <Markdown source={item.text} stream={item.stream} complete={turn.status !== "running"} onError={handlers.onLinkError} />
            </div>
          );
        })}
        {final ? (
          <div className="answer">
            <Markdown source={final} complete onError={handlers.onLinkError} />
          </div>
        ) : null}
        {turn.approvals
          .filter((approval) => !attached.has(`${approval.kind}:${approval.id}`) && !awaitsAnswer(approval))
          .map((approval) => (
            <ApprovalResult key={`${approval.kind}:${approval.id}`} approval={approval} />
          ))}
        {(turn.status === "done" || kept) && answerText(turn) ? <AnswerActions text={answerText(turn)} onError={handlers.onLinkError} /> : null}
        {turn.status === "running" ? (
          <p className="working" role="status">
            <span className="spinner" aria-hidden="true" /> {t("chat.working")}
          </p>
        ) : null}
        {turn.status === "cancelled" ? <p className="turn-note">{t("chat.cancelled")}</p> : null}
        {turn.status === "interrupted" ? <p className="turn-note">{t("chat.interrupted")}</p> : null}
        {turn.status === "done" && !answerText(turn) && turn.items.length === 0 ? (
          <p className="turn-note">{t("chat.emptyAnswer")}</p>
        ) : null}
      </article>
    </div>
  );
});

// How far the transcript's content goes on below what it shows.
function belowView(element: HTMLElement): number {
  return element.scrollHeight - element.scrollTop - element.clientHeight;
}

export function Transcript({
  rows,
  handlers,
  loading,
  follow = 0,
  error,
  onRetry,
  empty,
  reveal,
}: {
  rows: Row[];
  handlers: TurnHandlers;
  loading: boolean;
  // Changes with each message the user sends: the newest row comes into view again even
  // when the user had scrolled up.
  follow?: number;
  // A read of the transcript that failed, said in place of the empty transcript's line.
  error?: string;
  onRetry?: () => void;
  // What an empty transcript shows in place of its one line.
  empty?: React.ReactNode;
  // A row to bring into view (find's current match); a new `seq` asks again, and
  // `onSettled` is told once the row is there.
  reveal?: { index: number; seq: number; onSettled?: () => void };
}) {
  const parentRef = useRef<HTMLDivElement>(null);
  const stick = useRef(true);
  const followed = useRef(follow);
  const lang = language();
  // A transcript opened with rows is scrolled to its end in this commit, which measures it
  // anyway: only an empty one waits for the paint.
  const scroller = useScrollerAfterPaint(parentRef, rows.length > 0);
  // A new key function makes the virtualizer lay every row out again: it changes only
  // with the rows, not on each delta of a streamed answer.
  const getItemKey = useCallback((index: number) => rows[index]?.key ?? index, [rows]);
  const virtualizer = useVirtualizer({
    ...scroller,
    count: rows.length,
    estimateSize: () => 120,
    overscan: 4,
    // A growing answer is measured on every frame; re-rendering synchronously from the
    // resize callback would double the frame's work.
    useFlushSync: false,
    getItemKey,
  });

  // Where the transcript was last scrolled to, by the user or by following.
  const placed = useRef(0);
  // Follow the answer while the user is at the bottom; leave them be when they scrolled up.
  useEffect(() => {
    const element = parentRef.current;
    if (!element) return;
    // Only a move up leaves the end. The content can grow between the scroll to the end
    // and its event, which then finds the end below the view though nobody scrolled.
    const onScroll = () => {
      const below = belowView(element);
      if (element.scrollTop < placed.current) stick.current = below < 80;
      else if (below < 80) stick.current = true;
      placed.current = element.scrollTop;
    };
    element.addEventListener("scroll", onScroll, { passive: true });
    return () => element.removeEventListener("scroll", onScroll);
  }, []);

  useLayoutEffect(() => {
    const element = parentRef.current;
    if (followed.current !== follow) {
      followed.current = follow;
      stick.current = true;
    } else if (element && element.scrollTop < placed.current && belowView(element) >= 80) {
      // Scrolled up since, and its scroll event not yet come: a render in between must
      // not take the user back to the bottom.
      stick.current = false;
    }
    if (element && stick.current && rows.length > 0) element.scrollTop = element.scrollHeight;
    if (element) placed.current = element.scrollTop;
  });

  useEffect(() => {
    if (!reveal) return;
    stick.current = false;
    virtualizer.scrollToIndex(reveal.index, { align: "center", onSettled: reveal.onSettled });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [reveal?.seq]);

  const items = virtualizer.getVirtualItems();
  return (
    <div ref={parentRef} className="transcript" role="log" aria-label={t("chat.transcript")} aria-busy={loading} tabIndex={0}>
      {error !== undefined ? (
        <LoadError message={error} onRetry={onRetry} />
      ) : rows.length === 0 && !loading ? (
        (empty ?? <p className="empty">{t("chat.emptySession")}</p>)
      ) : null}
      <div style={{ height: virtualizer.getTotalSize(), position: "relative", width: "100%" }}>
        {items.map((item) => {
          const row = rows[item.index]!;
          return (
            <div
              key={item.key}
              data-index={item.index}
              ref={virtualizer.measureElement}
              className="transcript-row"
              style={{ position: "absolute", top: 0, left: 0, width: "100%", transform: `translateY(${item.start}px)` }}
            >
              {row.kind === "message" ? (
                <StoredMessage message={row.message} onLinkError={handlers.onLinkError} lang={lang} />
              ) : (
                <TurnRow turn={row.turn} handlers={handlers} lang={lang} />
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}
