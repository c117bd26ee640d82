import { useCallback, useEffect, useLayoutEffect, useMemo, useReducer, useRef, useState } from "react";
import { onLanguageChange, t } from "../i18n";
import { when } from "../i18n/format";
import { sessionTitle } from "../i18n/backendText";
import { useRouteParams } from "../app/routes";
import { takeChatAttachments } from "../app/handoff";
import { connection } from "../ipc/connection";
import {
  approveEscalation,
  archiveSession,
  cancelTurn,
  confirmTool,
  createSession,
  deleteSession,
  denyEscalation,
  forkSession,
  getContextUsage,
  getMessages,
  getToolResults,
  getRuntimeState,
  listArchivedSessions,
  listSessionsPage,
  onRuntimeEvent,
  onSessionTitleUpdated,
  renameSession,
  sendMessage,
  type ArchivedSession,
  type ContextUsage,
  type EscalationScope,
  type ModelChoice,
  type RuntimeEnvelope,
  type SessionSummary,
} from "../ipc/chat";
import { ApprovalBar, awaitsAnswer, type ApprovalAnswer } from "./ApprovalBar";
import { Composer, type PendingAttachment } from "./Composer";
import { loadDraft, saveDraft } from "./drafts";
import { conversationOf, saveConversation, type ExportFormat } from "./exportChat";
import { loadModelChoice, saveModelChoice } from "./modelChoice";
import { ModelChip } from "./ModelChip";
import { SessionHeader } from "./SessionHeader";
import { Starters } from "./Starters";
import { SessionList, type ListEntry } from "./SessionList";
import { ContentResults } from "./ContentResults";
import { FindBar } from "./FindBar";
import { useStopRequests } from "./stopKey";
import { useTranscriptFind } from "./useTranscriptFind";
import { warmUpMarkdown } from "./markdown";
import { historyRows, restorePending, takeHeldCalls, withHeldCalls, type HistoryRow } from "./history";
import { Transcript, type Row, type TurnHandlers } from "./Transcript";
import {
  applyTurnEvents,
  cancelled,
  interrupted,
  markApproval,
  reduceTurn,
  startTurn,
  type Approval,
  type TurnView,
} from "./turn";
import { errorText, showToast, useConnection } from "../ui";
import "./chat.css";

const kActiveKey = "vantor.chat.active";
// Sessions asked for at once when the list opens, and in each later page.
const kFirstSessionPage = 100;
const kLaterSessionPage = 500;

function readActive(): string | null {
  try {
    return localStorage.getItem(kActiveKey);
  } catch {
    return null;
  }
}

function writeActive(id: string | null): void {
  try {
    if (id) localStorage.setItem(kActiveKey, id);
    else localStorage.removeItem(kActiveKey);
  } catch {
    // the choice is only remembered for the next load
  }
}




function titleUpdateOf(envelope: RuntimeEnvelope): { sessionId: string; title: string } | undefined {
  if (envelope.eventType !== "runtime:checkpoint") return undefined;
  const payload = (envelope.payload ?? {}) as { checkpointType?: unknown; payload?: unknown };
  if (payload.checkpointType !== "chat.session_title_updated") return undefined;
  const inner = (payload.payload ?? {}) as { sessionId?: unknown; title?: unknown };
  const sessionId = typeof inner.sessionId === "string" ? inner.sessionId : envelope.sessionId;
  if (typeof sessionId !== "string" || typeof inner.title !== "string") return undefined;
  return { sessionId, title: inner.title };
}

export function ChatScreen() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);
  useEffect(() => warmUpMarkdown(), []);

  const [sessions, setSessions] = useState<SessionSummary[]>([]);
  const [sessionsLoaded, setSessionsLoaded] = useState(false);
  const [sessionsError, setSessionsError] = useState<string | null>(null);
  const [archived, setArchived] = useState<ArchivedSession[] | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [filter, setFilter] = useState("");
  const [activeId, setActiveId] = useState<string | null>(() => readActive());
  const [history, setHistory] = useState<HistoryRow[]>([]);
  const [loadingMessages, setLoadingMessages] = useState(false);
  const [messagesError, setMessagesError] = useState<string | null>(null);
  const [messagesReads, rereadMessages] = useReducer((n: number) => n + 1, 0);
  // Counts the sends, so the transcript brings each sent message into view.
  const [sent, countSent] = useReducer((n: number) => n + 1, 0);
  const [turns, setTurns] = useState<TurnView[]>([]);
  const [usage, setUsage] = useState<ContextUsage | null>(null);
  const [draft, setDraftState] = useState(() => loadDraft(readActive()));
  const [attachments, setAttachments] = useState<PendingAttachment[]>([]);
  const [sending, setSending] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const [model, setModel] = useState<ModelChoice | null>(() => loadModelChoice(readActive()));

  const activeRef = useRef(activeId);
  activeRef.current = activeId;
  const turnsRef = useRef(turns);
  turnsRef.current = turns;
  const skipLoad = useRef<string | null>(null);
  const listStamp = useRef<number | null>(null);

  const announce = useCallback((text: string) => setAnnouncement(text), []);

  // The lists scroll inside the screen, which must therefore end at the window's bottom
  // edge whatever the frame around it does; without a bounded height nothing is virtual.
  const fitRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = fitRef.current;
    if (!element) return;
    const fit = () => {
      const parent = element.parentElement;
      const below = parent ? parseFloat(getComputedStyle(parent).paddingBottom) || 0 : 0;
      const top = element.getBoundingClientRect().top + window.scrollY;
      element.style.height = `${Math.max(320, window.innerHeight - top - below)}px`;
    };
    fit();
    window.addEventListener("resize", fit);
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    if (observer && element.parentElement) observer.observe(element.parentElement);
    return () => {
      window.removeEventListener("resize", fit);
      observer?.disconnect();
    };
  }, []);
  const fail = useCallback((error: unknown) => setBanner(errorText(error)), []);

  // Titles this page has seen change (an automatic title, a rename). The session list can
  // answer an older title for a while after either, so the newer one is kept over it.
  const titles = useRef(new Map<string, string>());
  const retitle = useCallback((sessionId: string, title: string) => {
    titles.current.set(sessionId, title);
    setSessions((list) => list.map((s) => (s.id === sessionId ? { ...s, title } : s)));
  }, []);

  // The list comes page by page: the newest sessions show at once, the older ones follow
  // behind them. A newer read of the list stops an older one between its pages.
  const listReads = useRef(0);
  const [sessionsTotal, setSessionsTotal] = useState<number | null>(null);
  const refreshSessions = useCallback(async () => {
    const read = ++listReads.current;
    const retitled = (list: SessionSummary[]) =>
      list.map((s) => {
        const title = titles.current.get(s.id);
        return title !== undefined ? { ...s, title } : s;
      });
    let page;
    try {
      page = await listSessionsPage(0, kFirstSessionPage);
    } catch (error) {
      if (read !== listReads.current) return;
      setSessionsError(errorText(error));
      setSessionsLoaded(true);
      return;
    }
    if (read !== listReads.current) return;
    listStamp.current = performance.now();
    setSessions(retitled(page.sessions));
    setSessionsTotal(page.nextOffset === null ? null : page.total);
    setSessionsError(null);
    setSessionsLoaded(true);
    try {
      while (page.nextOffset !== null) {
        page = await listSessionsPage(page.nextOffset, kLaterSessionPage);
        if (read !== listReads.current) return;
        const more = retitled(page.sessions);
        // A session that moved up meanwhile is listed once.
        setSessions((list) => {
          const listed = new Set(list.map((s) => s.id));
          return [...list, ...more.filter((s) => !listed.has(s.id))];
        });
      }
    } catch (error) {
      if (read === listReads.current) fail(error);
    } finally {
      if (read === listReads.current) setSessionsTotal(null);
    }
  }, [fail]);

  const refreshUsage = useCallback(async (id: string) => {
    try {
      const value = await getContextUsage(id);
      if (activeRef.current === id) setUsage(value);
    } catch {
      if (activeRef.current === id) setUsage(null);
    }
  }, []);

  // The list is read when the screen opens; a reload reads it again, nothing is replayed.
  useEffect(() => {
    void refreshSessions();
  }, [refreshSessions]);

  // Opening a session reads its stored transcript and its run state. The run state is
  // kept in memory only, so after a restart it says idle and no spinner is shown.
  useEffect(() => {
    setDraftState(loadDraft(activeId));
    setAttachments([]);
    setModel(loadModelChoice(activeId));
    if (!activeId) {
      setHistory([]);
      setTurns([]);
      setUsage(null);
      return;
    }
    if (skipLoad.current === activeId) {
      skipLoad.current = null;
      return;
    }
    let stale = false;
    setTurns([]);
    setHistory([]);
    setMessagesError(null);
    setLoadingMessages(true);
    (async () => {
      try {
        const [stored, tools, state] = await Promise.all([
          getMessages(activeId),
          getToolResults(activeId).catch(() => []),
          getRuntimeState(activeId).catch(() => null),
        ]);
        if (stale) return;
        const { rows, held } = takeHeldCalls(historyRows(activeId, stored, tools), Boolean(state?.isProcessing));
        setHistory(rows);
        void restorePending(rows, () => stale, setHistory);
        if (state?.isProcessing) {
          const live = await withHeldCalls(startTurn(activeId, ""), held);
          if (stale) return;
          setTurns((current) =>
            current.length > 0
              ? current
              : [
                  state.partialResponse
                    ? reduceTurn(live, {
                        eventType: "runtime:text-delta",
                        sessionId: activeId,
                        payload: { stream: "response", content: state.partialResponse },
                      })
                    : live,
                ],
          );
        }
      } catch (error) {
        if (!stale) setMessagesError(errorText(error));
      } finally {
        if (!stale) setLoadingMessages(false);
      }
    })();
    void refreshUsage(activeId);
    return () => {
      stale = true;
    };
  }, [activeId, messagesReads, refreshUsage]);

  // A back end that went away takes its running turns with it: they end here, keeping
  // what they showed. While a turn runs the connection is checked more often, so that is
  // noticed within seconds; when a back end is back, what failed to load is read again.
  const link = useConnection();
  useEffect(() => {
    if (link !== "lost") return;
    const before = turnsRef.current;
    const after = before.map(interrupted);
    if (after.every((turn, index) => turn === before[index])) return;
    turnsRef.current = after;
    setTurns(after);
    announce(t("chat.announce.interrupted"));
  }, [link, announce]);
  const messagesErrorRef = useRef(messagesError);
  messagesErrorRef.current = messagesError;
  useEffect(
    () =>
      connection.onBack(() => {
        void refreshSessions();
        if (messagesErrorRef.current !== null) rereadMessages();
        if (activeRef.current) void refreshUsage(activeRef.current);
      }),
    [refreshSessions, refreshUsage],
  );

  // Runtime events are queued and applied once per animation frame, so a fast stream of
  // text deltas costs one render a frame, in the order the events came.
  const queue = useRef<RuntimeEnvelope[]>([]);
  const scheduled = useRef(false);
  const flush = useCallback(() => {
    scheduled.current = false;
    const batch = queue.current;
    queue.current = [];
    const id = activeRef.current;
    if (batch.length === 0 || !id) return;
    const before = turnsRef.current;
    const after = applyTurnEvents(before, batch, id);
    if (after === before) return;
    turnsRef.current = after;
    setTurns(after);
    for (let index = 0; index < after.length; index++) {
      const turn = after[index]!;
      const previous = before[index];
      if (turn.status === "running" || (previous && previous.status !== "running")) continue;
      if (turn.status === "error") {
        announce(t("chat.announce.failed"));
        if (turn.userText) {
          setDraftState((current) => {
            if (current.trim() !== "") return current;
            saveDraft(id, turn.userText);
            return turn.userText;
          });
        }
      } else if (turn.status === "done") {
        announce(t("chat.announce.done"));
      }
      void refreshUsage(id);
      void refreshSessions();
    }
    if (after.some((turn, index) => turn.approvals.length > (before[index]?.approvals.length ?? 0))) {
      announce(t("chat.announce.approval"));
    }
  }, [announce, refreshSessions, refreshUsage]);

  useEffect(() => {
    const off = onRuntimeEvent((envelope) => {
      const title = titleUpdateOf(envelope);
      if (title) retitle(title.sessionId, title.title);
      if (!activeRef.current || (envelope.sessionId && envelope.sessionId !== activeRef.current)) return;
      queue.current.push(envelope);
      // The end of a turn is shown at once: the whole answer is there, and the window's
      // engine may not draw its next frame for a good while after a burst of events.
      if (envelope.eventType === "runtime:done") {
        flush();
        return;
      }
      if (scheduled.current) return;
      scheduled.current = true;
      // A window that is not drawn gets no animation frames, and the desktop window's
      // come irregularly while events pour in; the timer keeps the text current.
      const timer = setTimeout(flush, 50);
      requestAnimationFrame(() => {
        clearTimeout(timer);
        if (scheduled.current) flush();
      });
    });
    const offTitle = onSessionTitleUpdated(retitle);
    return () => {
      off();
      offTitle();
    };
  }, [flush, retitle]);

  const select = useCallback((id: string | null) => {
    writeActive(id);
    setActiveId(id);
  }, []);

  // Another area can open a session here by naming it in the address (a Kestrix run's
  // chat, say); the user's own choice in the list stays until the address names another.
  const routeParams = useRouteParams();
  const wantedSession = routeParams.get("session");
  useEffect(() => {
    if (wantedSession && wantedSession !== activeRef.current) select(wantedSession);
  }, [wantedSession, select]);
  // The new-chat command names a fresh moment each time, so every use starts a new one.
  const wantedNew = routeParams.get("new");
  useEffect(() => {
    if (wantedNew) select(null);
  }, [wantedNew, select]);
  // What another screen handed to the chat (a quote to talk about) waits in the composer;
  // taken after the open session's own reset above.
  useEffect(() => {
    const handed = takeChatAttachments();
    if (handed.length > 0) setAttachments((list) => [...list, ...handed]);
  }, []);

  const setDraft = useCallback(
    (text: string) => {
      setDraftState(text);
      saveDraft(activeRef.current, text);
    },
    [],
  );

  const running = turns.some((turn) => turn.status === "running");
  useEffect(() => (running ? connection.watch() : undefined), [running]);

  const onSend = useCallback(async () => {
    const text = draft.trim();
    if ((!text && attachments.length === 0) || sending) return;
    setSending(true);
    setBanner(null);
    let id = activeRef.current;
    try {
      if (!id) {
        // A placeholder title, so the back end names the session after its first message.
        const created = await createSession("");
        id = created.id;
        skipLoad.current = id;
        // The draft moves to its session, so a crash before the send is answered keeps it.
        saveDraft(id, draft);
        saveDraft(null, "");
        saveModelChoice(id, model);
        saveModelChoice(null, null);
        setSessions((list) => [created, ...list]);
        setHistory([]);
        setTurns([]);
        activeRef.current = id;
        select(id);
      }
      const turn = startTurn(id, text);
      const index = turnsRef.current.length;
      turnsRef.current = [...turnsRef.current, turn];
      setTurns(turnsRef.current);
      countSent();
      await sendMessage({ sessionId: id, message: text, attachments: attachments.map((a) => a.attachment), model });
      setAttachments([]);
      // Sent: only now is the draft let go, unless the turn already failed and gave it back.
      if (turnsRef.current[index]?.status !== "error") {
        setDraftState("");
        saveDraft(id, "");
      } else {
        setDraftState(text);
        saveDraft(id, text);
      }
    } catch (error) {
      setBanner(errorText(error));
      const sessionId = id;
      setTurns((list) =>
        list.map((turn) =>
          turn.sessionId === sessionId && turn.status === "running" && turn.items.length === 0
            ? { ...turn, status: "error", error: { title: errorText(error), detail: "", hint: "" } }
            : turn,
        ),
      );
    } finally {
      setSending(false);
    }
  }, [attachments, draft, model, select, sending]);

  const chooseModel = useCallback((next: ModelChoice | null) => {
    setModel(next);
    saveModelChoice(activeRef.current, next);
  }, []);

  // Stop always ends the turn on screen; a cancel the back end did not confirm is said
  // beside it, so the user knows the back end may still be at work.
  const onCancel = useCallback(async () => {
    const id = activeRef.current;
    if (!id) return;
    let failure: unknown;
    try {
      await cancelTurn(id);
      // A cancel ends with no event: the run state says when the turn has stopped.
      for (let attempt = 0; attempt < 20; attempt++) {
        const state = await getRuntimeState(id);
        if (!state.isProcessing) break;
        await new Promise((resolve) => setTimeout(resolve, 100));
      }
    } catch (error) {
      failure = error;
    }
    setTurns((list) => list.map((turn) => (turn.sessionId === id ? cancelled(turn) : turn)));
    announce(t("chat.announce.cancelled"));
    if (failure === undefined) void refreshUsage(id);
    else setBanner(t("chat.cancelUnconfirmed", { reason: errorText(failure) }));
  }, [announce, refreshUsage]);

  // Approvals live in the turns of this page and in the restored history alike.
  const mapTurns = useCallback((change: (turn: TurnView) => TurnView) => {
    setTurns((list) => list.map(change));
    setHistory((rows) => rows.map((row) => (row.kind === "turn" ? { ...row, turn: change(row.turn) } : row)));
  }, []);

  const updateApproval = useCallback(
    (approval: Approval, state: Approval["state"], error?: string) => {
      mapTurns((turn) =>
        turn.approvals.some((a) => a.kind === approval.kind && a.id === approval.id)
          ? markApproval(turn, approval.kind, approval.id, state, error)
          : turn,
      );
    },
    [mapTurns],
  );

  const answerApproval = useCallback(
    async (approval: Approval, approve: boolean, scope: string) => {
      updateApproval(approval, "answering");
      try {
        // The turn that asked waits for this answer and runs the call itself.
        if (approval.kind === "cli") {
          await (approve ? approveEscalation(approval.id, (scope || "once") as EscalationScope) : denyEscalation(approval.id));
        } else {
          await confirmTool(approval.approvalId ?? approval.id, approve);
        }
        updateApproval(approval, approve ? "approved" : "denied");
        announce(approve ? t("chat.approval.approved") : t("chat.approval.denied"));
      } catch (error) {
        updateApproval(approval, "pending", errorText(error));
      }
    },
    [announce, updateApproval],
  );

  const handlers: TurnHandlers = useMemo(
    () => ({
      onRetry: (turn) => setDraft(turn.userText),
      onLinkError: (message) => setBanner(message),
    }),
    [setDraft],
  );

  const rows: Row[] = useMemo(() => {
    const out: Row[] = [];
    out.push(...history);
    turns.forEach((turn, index) => out.push({ kind: "turn", key: `turn:${index}`, turn }));
    return out;
  }, [history, turns]);

  const find = useTranscriptFind(rows, fitRef);
  useStopRequests(running, () => void onCancel());

  const active = sessions.find((s) => s.id === activeId) ?? null;

  const waiting = useMemo(
    () => rows.flatMap((row) => (row.kind === "turn" ? row.turn.approvals.filter(awaitsAnswer) : [])),
    [rows],
  );
  const onAnswer = useCallback(
    (approval: Approval, answer: ApprovalAnswer) =>
      void answerApproval(approval, answer !== "deny", answer === "always" ? "always" : (approval.scopes[0] ?? "once")),
    [answerApproval],
  );

  const entries: ListEntry[] = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    const list = needle ? sessions.filter((s) => s.title.toLowerCase().includes(needle)) : sessions;
    return list.map((s) => ({ id: s.id, title: s.title, detail: () => when(s.updatedAt) }));
  }, [filter, sessions]);

  const archivedEntries: ListEntry[] = useMemo(() => {
    const needle = filter.trim().toLowerCase();
    const list = archived ?? [];
    return (needle ? list.filter((s) => s.title.toLowerCase().includes(needle)) : list).map((s) => ({
      id: s.id,
      title: s.title,
      detail: () => t("chat.archived.at", { when: when(s.archivedAt ?? s.updatedAt) }),
    }));
  }, [archived, filter]);

  // How long the list took from its answer to being drawn, for the speed checks.
  const onListRendered = useCallback(() => {
    const start = listStamp.current;
    if (start === null) return;
    listStamp.current = null;
    // The second frame's start: the frame that drew the rows has been painted by then.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.measure("chat:session-list-render", { start, end: performance.now() });
      }),
    );
  }, []);

  const [archivedError, setArchivedError] = useState<string | null>(null);
  const openArchived = useCallback(async () => {
    setShowArchived(true);
    try {
      setArchived(await listArchivedSessions());
      setArchivedError(null);
    } catch (error) {
      setArchivedError(errorText(error));
    }
  }, []);

  const act = useCallback(
    async (work: () => Promise<void>, done: string) => {
      setBanner(null);
      try {
        await work();
        announce(done);
      } catch (error) {
        fail(error);
      }
    },
    [announce, fail],
  );

  const onRename = async (title: string) => {
    let done = false;
    await act(async () => {
      if (!active) return;
      await renameSession(active.id, title);
      retitle(active.id, title);
      done = true;
    }, t("chat.announce.renamed"));
    return done;
  };

  const onFork = () =>
    act(async () => {
      if (!active) return;
      const forked = await forkSession(active.id);
      await refreshSessions();
      if (forked) select(forked);
    }, t("chat.announce.forked"));

  const onArchive = () =>
    act(async () => {
      if (!active) return;
      await archiveSession(active.id);
      setSessions((list) => list.filter((s) => s.id !== active.id));
      select(null);
      if (showArchived) setArchived(await listArchivedSessions());
      void refreshSessions();
    }, t("chat.announce.archived"));

  const onExport = (format: ExportFormat) => {
    if (!active) return;
    const conversation = conversationOf(sessionTitle(active.title) || t("chat.untitled"), active.id, rows);
    void saveConversation(conversation, format).then(({ ok, text }) => {
      if (ok) showToast({ tone: "success", text });
      else setBanner(text);
    });
  };

  const onDelete = () =>
    act(async () => {
      if (!active) return;
      await deleteSession(active.id);
      saveDraft(active.id, "");
      saveModelChoice(active.id, null);
      setSessions((list) => list.filter((s) => s.id !== active.id));
      select(null);
      void refreshSessions();
    }, t("chat.announce.deleted"));

  return (
    <section className="chat" aria-labelledby="chat-title" ref={fitRef}>
      <aside className="chat-sidebar" aria-label={t("chat.sessions.label")}>
        <div className="sidebar-head">
          <h1 id="chat-title">{t("chat.title")}</h1>
          <button type="button" className="primary" onClick={() => select(null)}>
            {t("chat.newChat")}
          </button>
        </div>
        <label className="search">
          <span className="sr-only">{t("chat.sessions.search")}</span>
          <input
            type="search"
            value={filter}
            placeholder={t("chat.sessions.search")}
            onChange={(event) => setFilter(event.target.value)}
          />
        </label>
        <div className="list-tabs" role="group" aria-label={t("chat.sessions.view")}>
          <button type="button" aria-pressed={!showArchived} onClick={() => setShowArchived(false)}>
            {sessionsError !== null && sessions.length === 0
              ? t("chat.sessions.activeUncounted")
              : t("chat.sessions.active", { count: Math.max(sessions.length, sessionsTotal ?? 0) })}
          </button>
          <button type="button" aria-pressed={showArchived} onClick={() => void openArchived()}>
            {t("chat.sessions.archived")}
          </button>
        </div>
        {showArchived ? (
          <SessionList
            entries={archivedEntries}
            selectedId={null}
            label={t("chat.sessions.archivedList")}
            error={archivedError === null ? undefined : t("chat.sessions.loadFailed", { reason: archivedError })}
            onRetry={() => void openArchived()}
          />
        ) : sessionsLoaded ? (
          <SessionList
            entries={entries}
            selectedId={activeId}
            onSelect={select}
            label={t("chat.sessions.list")}
            onRendered={onListRendered}
            error={sessionsError === null ? undefined : t("chat.sessions.loadFailed", { reason: sessionsError })}
            onRetry={() => void refreshSessions()}
            pinnable
          />
        ) : (
          <p className="empty" role="status">
            {t("chat.loading")}
          </p>
        )}
        {showArchived ? null : (
          <ContentResults
            query={filter}
            sessions={sessions}
            onOpen={(id, messageId) => {
              select(id);
              find.openAt(filter.trim(), `m:${messageId}`);
            }}
          />
        )}
      </aside>
      <div className="chat-main">
        <SessionHeader
          active={active}
          usage={usage}
          running={running}
          actions={{ onRename, onFork: () => void onFork(), onArchive: () => void onArchive(), onDelete: () => void onDelete(), onExport }}
        />
        {banner ? (
          <div className="banner" role="alert">
            <span>{banner}</span>
            <button type="button" onClick={() => setBanner(null)} aria-label={t("chat.dismiss")}>
              ×
            </button>
          </div>
        ) : null}
        <FindBar find={find} />
        <Transcript
          reveal={find.reveal}
          rows={rows}
          handlers={handlers}
          loading={loadingMessages}
          follow={sent}
          error={messagesError === null ? undefined : t("chat.transcript.loadFailed", { reason: messagesError })}
          onRetry={rereadMessages}
          empty={activeId ? undefined : <Starters onPick={setDraft} />}
        />
        <ApprovalBar approvals={waiting} onAnswer={onAnswer} />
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
          extras={<ModelChip choice={model} onChoose={chooseModel} />}
        />
      </div>
      <div className="sr-only" aria-live="polite" role="status">
        {announcement}
      </div>
    </section>
  );
}
