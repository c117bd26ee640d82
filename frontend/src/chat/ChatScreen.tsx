import { LiveMessage } from "../ui/LiveMessage";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { onLanguageChange, t } from "../i18n";
import { when } from "../i18n/format";
import { useRouteParams } from "../app/routes";
import { takeChatAttachments } from "../app/handoff";
import { useStore } from "../app/live";
import { ApprovalBar } from "./ApprovalBar";
import { ArchivedList } from "./ArchivedList";
import { Composer } from "./Composer";
import { ElicitationForm } from "./ElicitationForm";
import { useFitHeight } from "../ui/fit";
import { ModelChip } from "./ModelChip";
import { SessionHeader } from "./SessionHeader";
import { Starters } from "./Starters";
import { SessionList, type ListEntry } from "./SessionList";
import { ContentResults } from "./ContentResults";
import { FindBar } from "./FindBar";
import { useStopRequests } from "./stopKey";
import { useTranscriptFind } from "./useTranscriptFind";
import { warmUpMarkdown } from "./markdown";
import { chatScreenStores } from "./screen";
import { archivedSessionActions, sessionActions } from "./sessionActions";
import { Transcript, type TurnHandlers } from "./Transcript";
import { Banner, Button, errorText, failureText, ListDetail, TextField, ToggleGroup } from "../ui";
import { AddIcon, SessionsIcon } from "../ui/icons";
import "./chat.css";

function matching<T extends { title: string }>(list: T[], filter: string): T[] {
  const needle = filter.trim().toLowerCase();
  return needle ? list.filter((s) => s.title.toLowerCase().includes(needle)) : list;
}

// The chat screen: the session list beside the open conversation, both kept in stores.
export function ChatScreen() {
  const [languageTick, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);
  useEffect(() => warmUpMarkdown(), []);

  const [{ sessions, conversation, select: open }] = useState(chatScreenStores);
  // Where the window is narrow the session list folds behind a button and opens over the
  // conversation; choosing a session folds it away again.
  const [sessionsOpen, setSessionsOpen] = useState(false);
  const select = useCallback(
    (id: string | null) => {
      setSessionsOpen(false);
      open(id);
    },
    [open],
  );
  useEffect(() => conversation.attach(), [conversation]);
  useEffect(() => sessions.attach(), [sessions]);
  const chat = useStore(conversation);
  const list = useStore(sessions);
  const fitRef = useRef<HTMLElement>(null);
  // A short window (a large zoom) still fits the header, the transcript and the composer.
  useFitHeight(fitRef, 240);
  const find = useTranscriptFind(chat.rows, fitRef);
  useStopRequests(chat.running, () => void conversation.cancel());

  // Another area can open a session here by naming it in the address (a Kestrix run's
  // chat, say); the user's own choice in the list stays until the address names another.
  const routeParams = useRouteParams();
  const wantedSession = routeParams.get("session");
  useEffect(() => {
    if (wantedSession && wantedSession !== conversation.snapshot().sessionId) select(wantedSession);
  }, [wantedSession, conversation, select]);
  // The new-chat command names a fresh moment each time, so every use starts a new one.
  const wantedNew = routeParams.get("new");
  useEffect(() => {
    if (wantedNew) select(null);
  }, [wantedNew, select]);
  // What another screen handed to the chat (a quote to talk about) waits in the composer.
  useEffect(() => {
    const handed = takeChatAttachments();
    if (handed.length > 0) conversation.setAttachments([...conversation.snapshot().attachments, ...handed]);
  }, [conversation]);

  const handlers: TurnHandlers = useMemo(
    () => ({ onRetry: (turn) => conversation.setDraft(turn.userText), onLinkError: conversation.showBanner }),
    [conversation],
  );

  const entries: ListEntry[] = useMemo(
    () => matching(list.sessions, list.filter).map((s) => ({ id: s.id, title: s.title, detail: () => when(s.updatedAt) })),
    [list.sessions, list.filter],
  );
  const archivedEntries: ListEntry[] = useMemo(
    () =>
      matching(list.archived ?? [], list.filter).map((s) => ({
        id: s.id,
        title: s.title,
        detail: () => t("chat.archived.at", { when: when(s.archivedAt ?? s.updatedAt) }),
      })),
    [list.archived, list.filter],
  );

  const active = list.sessions.find((s) => s.id === chat.sessionId) ?? null;
  const activeCount =
    list.error !== null && list.sessions.length === 0
      ? t("chat.sessions.activeUncounted")
      : t("chat.sessions.active", { count: Math.max(list.sessions.length, list.total ?? 0) });
  const loadFailed = (failed: { reason: unknown } | null) => (failed === null ? undefined : t("chat.sessions.loadFailed", { reason: errorText(failed.reason) }));

  const { openAt } = find;

  // A streaming answer changes the conversation on every delta: the session list, the
  // header and the composer are made again only when what they show changes, so a delta
  // costs the page its transcript and not the whole screen.
  const sidebar = useMemo(
    () => (
      <aside
        id="chat-sessions"
        className="chat-sidebar"
        aria-label={t("chat.sessions.label")}
        onKeyDown={(event) => {
          if (event.key === "Escape" && sessionsOpen) {
            event.stopPropagation();
            setSessionsOpen(false);
            document.querySelector<HTMLElement>(".chat-sessions-toggle")?.focus();
          }
        }}
      >
        <div className="sidebar-head">
          <h1 id="chat-title">{t("chat.title")}</h1>
          <Button variant="primary" size="small" onClick={() => select(null)}>
            <AddIcon aria-hidden="true" size={16} />
            {t("chat.newChat")}
          </Button>
        </div>
        <TextField
          className="search"
          type="search"
          label={<span className="sr-only">{t("chat.sessions.search")}</span>}
          value={list.filter}
          placeholder={t("chat.sessions.search")}
          onChange={(event) => sessions.setFilter(event.target.value)}
        />
        <ToggleGroup
          label={t("chat.sessions.view")}
          value={list.showArchived ? "archived" : "active"}
          choices={[
            { value: "active", label: activeCount },
            { value: "archived", label: t("chat.sessions.archived") },
          ]}
          onChange={(value) => (value === "archived" ? void sessions.openArchived() : sessions.showActive())}
        />
        {list.showArchived ? (
          <ArchivedList
            entries={archivedEntries}
            error={loadFailed(list.archivedError)}
            onRetry={() => void sessions.openArchived()}
            actions={archivedSessionActions(sessions, conversation, select)}
          />
        ) : list.loaded ? (
          <SessionList
            entries={entries}
            selectedId={chat.sessionId}
            onSelect={select}
            label={t("chat.sessions.list")}
            onRendered={sessions.onRendered}
            total={list.total ?? undefined}
            error={loadFailed(list.error)}
            onRetry={() => void sessions.refresh()}
            pinnable
            filtered={list.filter.trim() !== ""}
          />
        ) : (
          <p className="empty" role="status">
            {t("chat.loading")}
          </p>
        )}
        {list.showArchived ? null : (
          <ContentResults
            query={list.filter}
            sessions={list.sessions}
            onOpen={(id, messageId) => {
              select(id);
              openAt(list.filter.trim(), `m:${messageId}`);
            }}
          />
        )}
      </aside>
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [languageTick, list, entries, archivedEntries, activeCount, chat.sessionId, sessions, conversation, select, openAt, sessionsOpen],
  );
  const header = useMemo(
    () => (
      <SessionHeader
        active={active}
        usage={chat.usage}
        running={chat.running}
        actions={sessionActions(active, sessions, conversation, select)}
        lead={
          <Button
            variant="ghost"
            size="small"
            className="chat-sessions-toggle"
            aria-expanded={sessionsOpen}
            aria-controls="chat-sessions"
            onClick={() => setSessionsOpen((now) => !now)}
          >
            <SessionsIcon aria-hidden="true" size={16} />
            {t("chat.sessions.label")}
          </Button>
        }
      />
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [languageTick, active, chat.usage, chat.running, sessions, conversation, select, sessionsOpen],
  );
  const composer = useMemo(
    () => (
      <Composer
        draft={chat.draft}
        onDraft={conversation.setDraft}
        attachments={chat.attachments}
        onAttachments={conversation.setAttachments}
        running={chat.running}
        disabled={chat.sending}
        onSend={() => void conversation.send()}
        onCancel={() => void conversation.cancel()}
        onError={conversation.showBanner}
        extras={<ModelChip choice={chat.model} onChoose={conversation.chooseModel} />}
      />
    ),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [languageTick, chat.draft, chat.attachments, chat.running, chat.sending, chat.model, conversation],
  );

  return (
    <section className={sessionsOpen ? "chat chat--sessions-open" : "chat"} aria-labelledby="chat-title" ref={fitRef}>
      <ListDetail
        className="chat-layout"
        label={t("chat.title")}
        list={sidebar}
        detail={
          <div className="chat-main">
            {header}
            {chat.banner ? (
              <Banner tone="error" onDismiss={() => conversation.showBanner(null)}>
                {failureText(chat.banner)}
              </Banner>
            ) : null}
            <FindBar find={find} />
            <Transcript
              reveal={find.reveal}
              rows={chat.rows}
              handlers={handlers}
              loading={chat.loading}
              follow={chat.sent}
              error={chat.error === null ? undefined : t("chat.transcript.loadFailed", { reason: errorText(chat.error.reason) })}
              onRetry={() => void conversation.read()}
              empty={chat.sessionId ? undefined : <Starters onPick={conversation.setDraft} />}
            />
            <ElicitationForm />
            <ApprovalBar approvals={chat.waiting} onAnswer={conversation.answer} />
            {composer}
          </div>
        }
      />
      <LiveMessage text={chat.announcement} />
    </section>
  );
}
