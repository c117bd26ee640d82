import { useEffect, useRef, useState } from "react";
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import type { SessionSummary } from "../ipc/chat";
import { Button, errorText } from "../ui";
import { kSearchedSessions, searchContent, type ContentResult } from "./contentSearch";
import "./find.css";

// Typing pauses this long before the chats are read.
const kSettleMs = 250;

// Below the titles that match, the chats whose messages hold the text; choosing one
// opens it at that message.
export function ContentResults({
  query,
  sessions,
  onOpen,
}: {
  query: string;
  sessions: readonly SessionSummary[];
  onOpen: (sessionId: string, messageId: string) => void;
}) {
  const [result, setResult] = useState<ContentResult | null>(null);
  const [busy, setBusy] = useState(false);
  const searches = useRef(0);
  const wanted = query.trim();
  // The list's rows change with every turn; only which chats and when they changed
  // matter to a search.
  const listKey = wanted
    ? sessions
        .slice(0, kSearchedSessions)
        .map((session) => `${session.id}@${session.updatedAt}`)
        .join("|")
    : "";
  const sessionsRef = useRef(sessions);
  sessionsRef.current = sessions;

  useEffect(() => {
    const search = ++searches.current;
    if (!wanted) {
      setResult(null);
      setBusy(false);
      return;
    }
    setBusy(true);
    const timer = setTimeout(() => {
      void searchContent(wanted, sessionsRef.current, () => search !== searches.current).then((found) => {
        if (search !== searches.current || !found) return;
        setResult(found);
        setBusy(false);
      });
    }, kSettleMs);
    return () => clearTimeout(timer);
  }, [wanted, listKey]);

  if (!wanted) return null;
  return (
    <section className="content-results" aria-labelledby="content-results-title" aria-busy={busy}>
      <h2 id="content-results-title">{t("chat.content.heading")}</h2>
      {busy && !result ? (
        <p className="content-note" role="status">
          {t("chat.content.searching")}
        </p>
      ) : null}
      {result && result.hits.length === 0 && !busy ? <p className="content-note">{t("chat.content.none")}</p> : null}
      {result && result.hits.length > 0 ? (
        <ul aria-label={t("chat.content.heading")}>
          {result.hits.map((hit) => (
            <li key={hit.sessionId}>
              <Button variant="row" size="small" data-session-id={hit.sessionId} onClick={() => onOpen(hit.sessionId, hit.messageId)}>
                <span className="content-hit-title">
                  {sessionTitle(hit.title) || t("chat.untitled")}
                  {hit.count > 1 ? ` · ${t("chat.content.matches", { count: hit.count })}` : ""}
                </span>
                <span className="content-hit-line">
                  {hit.line.head}
                  <mark>{hit.line.hit}</mark>
                  {hit.line.tail}
                </span>
              </Button>
            </li>
          ))}
        </ul>
      ) : null}
      {result && result.skipped > 0 ? <p className="content-note">{t("chat.content.bounded", { count: kSearchedSessions })}</p> : null}
      {result?.failure !== undefined ? (
        <p className="content-note" role="alert">
          {t("chat.content.failed", { reason: errorText(result.failure) })}
        </p>
      ) : null}
    </section>
  );
}
