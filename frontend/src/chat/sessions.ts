// The chat screen's list of sessions: the active ones page by page, the archived ones
// when asked for, the filter typed above them, and the titles that changed meanwhile.
import { Store } from "../app/live";
import { connection } from "../ipc/connection";
import {
  archiveSession,
  deleteSession,
  forkSession,
  listArchivedSessions,
  listSessionsPage,
  onRuntimeEvent,
  onSessionTitleUpdated,
  renameSession,
  unarchiveSession,
  type ArchivedSession,
  type RuntimeEnvelope,
  type SessionSummary,
} from "../ipc/chat";
import { keepDraft, keptDraft, type Failure } from "../ui";
import { saveDraft } from "./drafts";
import { saveModelChoice } from "./modelChoice";

// Sessions asked for at once when the list opens, and in each later page.
const kFirstSessionPage = 100;
const kLaterSessionPage = 500;
const kFilterDraft = "chat.sessions.filter";

export interface SessionsState {
  sessions: SessionSummary[];
  loaded: boolean;
  // Why a read of the list failed, kept as it came so its notice is worded in the page's
  // language when shown, a switch made after it included.
  error: { reason: unknown } | null;
  // The whole count while later pages are still coming, else null.
  total: number | null;
  showArchived: boolean;
  archived: ArchivedSession[] | null;
  archivedError: { reason: unknown } | null;
  filter: string;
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

export class Sessions extends Store<SessionsState> {
  // A newer read of the list stops an older one between its pages.
  private reads = 0;
  private users = 0;
  private offs: (() => void)[] = [];
  // Titles this page has seen change (an automatic title, a rename). The session list can
  // answer an older title for a while after either, so the newer one is kept over it.
  private readonly titles = new Map<string, string>();
  // When the list's first page was answered, for the speed checks.
  private answeredAt: number | null = null;

  // `onError`: a failure after the list first showed, said on the screen's banner.
  constructor(private readonly onError: (failure: Failure) => void = () => {}) {
    super({ sessions: [], loaded: false, error: null, total: null, showArchived: false, archived: null, archivedError: null, filter: keptDraft(kFilterDraft, "") });
  }

  // The list is read when the screen opens; a reload reads it again, nothing is replayed.
  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.offs.push(
        onRuntimeEvent((envelope) => {
          const title = titleUpdateOf(envelope);
          if (title) this.retitle(title.sessionId, title.title);
        }),
        onSessionTitleUpdated((sessionId, title) => this.retitle(sessionId, title)),
        connection.onBack(() => void this.refresh()),
      );
      void this.refresh();
    }
    return () => {
      this.users -= 1;
      if (this.users > 0) return;
      for (const off of this.offs) off();
      this.offs = [];
      this.reads += 1;
    };
  }

  // The list comes page by page: the newest sessions show at once, the older ones follow.
  refresh = async (): Promise<void> => {
    const read = ++this.reads;
    const current = () => read === this.reads;
    let page;
    try {
      page = await listSessionsPage(0, kFirstSessionPage);
    } catch (error) {
      if (current()) this.update({ error: { reason: error }, loaded: true });
      return;
    }
    if (!current()) return;
    this.answeredAt = performance.now();
    this.update({ sessions: this.retitled(page.sessions), total: page.nextOffset === null ? null : page.total, error: null, loaded: true });
    try {
      while (page.nextOffset !== null) {
        page = await listSessionsPage(page.nextOffset, kLaterSessionPage);
        if (!current()) return;
        // A session that moved up meanwhile is listed once.
        const listed = new Set(this.state.sessions.map((s) => s.id));
        this.update({ sessions: [...this.state.sessions, ...this.retitled(page.sessions).filter((s) => !listed.has(s.id))] });
      }
    } catch (error) {
      if (current()) this.onError({ reason: error });
    } finally {
      if (current()) this.update({ total: null });
    }
  };

  // The filter stays while the user looks at another screen.
  setFilter = (filter: string): void => {
    keepDraft(kFilterDraft, "", filter);
    this.update({ filter });
  };

  // The chats are read again on the way back: one may have come back from the archive
  // meanwhile.
  showActive = (): void => {
    this.update({ showArchived: false });
    void this.refresh();
  };

  openArchived = async (): Promise<void> => {
    this.update({ showArchived: true });
    try {
      this.update({ archived: await listArchivedSessions(), archivedError: null });
    } catch (error) {
      this.update({ archivedError: { reason: error } });
    }
  };

  // A session made here (a new chat's first send) shows at once, before the list is read again.
  add(session: SessionSummary): void {
    this.update({ sessions: [session, ...this.state.sessions.filter((s) => s.id !== session.id)] });
  }

  async rename(id: string, title: string): Promise<void> {
    await renameSession(id, title);
    this.retitle(id, title);
  }

  async fork(id: string): Promise<string> {
    const forked = await forkSession(id);
    await this.refresh();
    return forked;
  }

  async archive(id: string): Promise<void> {
    await archiveSession(id);
    this.drop(id);
  }

  // An archived chat back among the others, with its history: it leaves the archived list
  // and stands in the list of chats once that is read again. One that a message sent to
  // it has brought back already is simply there.
  async restore(id: string): Promise<void> {
    await unarchiveSession(id);
    this.drop(id);
  }

  async remove(id: string): Promise<void> {
    await deleteSession(id);
    saveDraft(id, "");
    saveModelChoice(id, null);
    this.drop(id);
  }

  // How long the list took from its answer to being drawn, for the speed checks.
  onRendered = (): void => {
    const start = this.answeredAt;
    if (start === null) return;
    this.answeredAt = null;
    // The second frame's start: the frame that drew the rows has been painted by then.
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        performance.measure("chat:session-list-render", { start, end: performance.now() });
      }),
    );
  };

  // The lists without the session, then as the back end holds them.
  private drop(id: string): void {
    const archived = this.state.archived?.filter((s) => s.id !== id) ?? null;
    this.update({ sessions: this.state.sessions.filter((s) => s.id !== id), archived });
    void this.refresh();
    if (this.state.showArchived) void this.openArchived();
  }

  private retitle(sessionId: string, title: string): void {
    this.titles.set(sessionId, title);
    this.update({ sessions: this.state.sessions.map((s) => (s.id === sessionId ? { ...s, title } : s)) });
  }

  private retitled(list: SessionSummary[]): SessionSummary[] {
    return list.map((s) => {
      const title = this.titles.get(s.id);
      return title !== undefined ? { ...s, title } : s;
    });
  }

  private update(change: Partial<SessionsState>): void {
    this.set({ ...this.state, ...change });
  }
}
