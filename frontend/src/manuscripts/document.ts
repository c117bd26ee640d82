// The manuscript open on the screen, as a store the screen's panels read: its text as
// last read or saved, the unsaved edit kept as a draft, the save and its refusal over a
// file changed elsewhere, the assistant's pending proposal and the package's state.
import type { Text } from "@codemirror/state";
import { rememberCursor } from "../app/handoff";
import { showInAddress } from "../app/routes";
import type { EditorHandle } from "../editor/MarkdownEditor";
import { t } from "../i18n";
import { backendText, kNotShownAsText } from "../i18n/backendText";
import { getWriteProposal, listTree, ManuscriptConflict, onWriteProposal, packageState, readManuscript, saveManuscript, type TreeNode } from "../ipc/manuscripts";
import { errorText } from "../ui";
import { normalizePath, type DocState } from "./docState";
import { dropDraft, loadDraft, moveDraft, saveDraft } from "./drafts";
import { kindOf, rebase } from "./tree";

// The draft is written once typing pauses, and at least this often while it goes on: a
// large manuscript's text is copied whole into storage, which must not land between keys.
const kDraftPauseMs = 700;
const kDraftMaxWaitMs = 5000;

export class ManuscriptDocument {
  state: DocState = {
    tree: [], treeLoaded: false, banner: null, announcement: "", doc: null, docKey: "", initial: "", savedText: "",
    loadingDoc: false, dirty: false, saveState: "idle", saveError: null, offer: null, proposal: null, proposalBusy: false,
    conflict: null, pkg: null, side: null, sessionId: null,
  };
  editor: EditorHandle | null = null;
  // The text on disk, and the editor's document when it held exactly that text.
  saved: { text: string; doc: Text | null } = { text: "", doc: null };
  // The version of the file text the editor's next save replaces, as the last load or
  // save named it; a save over a file changed since is refused instead of overwriting.
  baseVersion: string | undefined;
  // When the last save answered, for the speed checks.
  saveAnsweredAt: number | null = null;
  // Once anything is open, the address follows the screen, not the other way round.
  opened = false;
  private lastText: Text | null = null;
  private draftTimer: ReturnType<typeof setTimeout> | null = null;
  private draftSince: number | null = null;
  private openSeq = 0;
  private readonly listeners = new Set<() => void>();

  snapshot = (): DocState => this.state;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  set(patch: Partial<DocState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  // Proposals for the open manuscript arrive while the chat streams.
  attach(): () => void {
    void this.refreshTree();
    return onWriteProposal((event) => {
      const current = this.state.doc;
      if (!current || normalizePath(event.filePath) !== normalizePath(current.path)) return;
      this.set({ proposal: event.proposal, ...(event.proposal ? { announcement: t("manuscripts.proposal.arrived") } : {}) });
    });
  }

  refreshTree = async (): Promise<void> => {
    try {
      this.set({ tree: await listTree() });
    } catch (error) {
      this.set({ banner: { reason: error } });
    } finally {
      this.set({ treeLoaded: true });
    }
  };

  // The unsaved text goes to the draft store shortly after typing stops, and at once when
  // the page is hidden or unloaded.
  flushDraft = (): void => {
    if (this.draftTimer) {
      clearTimeout(this.draftTimer);
      this.draftTimer = null;
    }
    this.draftSince = null;
    const open = this.state.doc;
    // Leaving the screen, the editor's handle is let go before this runs: its last text
    // is then the one it reported.
    const current = this.editor?.doc() ?? this.lastText;
    if (!open || !current) return;
    if (this.saved.doc && current.eq(this.saved.doc)) dropDraft(open.path);
    else if (this.state.dirty) saveDraft(open.path, current.toString());
  };

  markDirty(next: boolean): void {
    if (this.state.dirty !== next) this.set({ dirty: next });
  }

  onChange = (current: Text): void => {
    const saved = this.saved.doc;
    this.markDirty(!(saved !== null && current.length === saved.length && current.eq(saved)));
    const now = performance.now();
    this.draftSince ??= now;
    if (this.draftTimer) clearTimeout(this.draftTimer);
    const wait = Math.max(0, Math.min(kDraftPauseMs, this.draftSince + kDraftMaxWaitMs - now));
    this.draftTimer = setTimeout(this.flushDraft, wait);
  };

  // Other screens hand quotes and pictures to the manuscript open here, at its cursor.
  onView = (text: Text, at: number): void => {
    this.lastText = text;
    const current = this.state.doc;
    if (current) rememberCursor(current.path, at);
  };

  open = async (path: string, node?: TreeNode): Promise<void> => {
    this.flushDraft();
    this.lastText = null;
    this.opened = true;
    const seq = ++this.openSeq;
    this.set({ loadingDoc: true, banner: null, saveState: "idle", saveError: null, proposal: null, conflict: null, pkg: null, sessionId: null });
    try {
      const read = await readManuscript(path);
      if (seq !== this.openSeq) return;
      this.baseVersion = read.version;
      const kind = node ? kindOf(node) : /\.(md|markdown)$/i.test(path) ? "markdown" : "package";
      const metadata = read.metadata;
      const isPackage = kind !== "markdown";
      const title = (typeof metadata.title === "string" && metadata.title) || node?.title || path.split("/").pop() || path;
      const entry = isPackage ? `${path}/${typeof metadata.entry === "string" && metadata.entry ? metadata.entry : "content.md"}` : path;
      const draft = loadDraft(path);
      if (draft && draft.text === read.content) dropDraft(path);
      this.saved = { text: read.content, doc: null };
      this.set({
        offer: draft && draft.text !== read.content ? draft : null,
        dirty: false,
        initial: read.content,
        savedText: read.content,
        doc: { path, kind: kind === "package" && metadata.packageKind === "post" ? "richpost" : kind, title, entry },
        docKey: `${path}#${seq}`,
      });
      showInAddress("manuscripts", { open: path });
      const [pending, state] = await Promise.all([
        getWriteProposal(path).catch(() => null),
        isPackage ? packageState(path).catch(() => null) : Promise.resolve(null),
      ]);
      if (seq !== this.openSeq) return;
      const post = kind === "richpost" || metadata.packageKind === "post";
      this.set({ proposal: pending, pkg: state, ...(post ? { side: this.state.side ?? "pages" } : {}) });
    } catch (error) {
      if (seq === this.openSeq) this.set({ banner: { reason: error } });
    } finally {
      if (seq === this.openSeq) this.set({ loadingDoc: false });
    }
  };

  // A write refused because the file changed elsewhere: both texts are shown, nothing
  // is written until the user picks.
  showConflict(error: ManuscriptConflict, mine: string): void {
    this.set({ conflict: { mine, theirs: error.currentContent, theirsVersion: error.currentVersion, merging: false }, saveState: "conflict" });
  }

  // A write that renamed the file after its first heading: the editor, its draft and the
  // address follow it, so the next save goes to the renamed file, not to a new copy.
  followRename(current: NonNullable<DocState["doc"]>, newPath: string | undefined): string {
    if (!newPath || normalizePath(newPath) === normalizePath(current.path)) return current.path;
    moveDraft(current.path, newPath);
    this.set({ doc: { ...current, path: newPath, entry: rebase(current.entry, current.path, newPath) } });
    showInAddress("manuscripts", { open: newPath });
    return newPath;
  }

  // Answers whether the text is on disk now.
  save = async (): Promise<boolean> => {
    const current = this.state.doc;
    const handle = this.editor;
    if (!current || !handle) return false;
    const snapshot = handle.doc();
    const text = handle.text();
    this.set({ saveState: "saving", saveError: null });
    try {
      const answer = await saveManuscript(current.path, text, undefined, this.baseVersion);
      this.saveAnsweredAt = performance.now();
      this.baseVersion = answer.version;
      this.saved = { text, doc: snapshot };
      this.set({ conflict: null, savedText: text });
      const path = this.followRename(current, answer.newPath);
      const now = handle.doc();
      if (now && snapshot && now.eq(snapshot)) {
        this.markDirty(false);
        dropDraft(path);
      } else {
        saveDraft(path, handle.text());
      }
      this.set({ offer: null, saveState: "saved", ...(answer.state ? { pkg: answer.state } : {}) });
      void this.refreshTree();
      return true;
    } catch (error) {
      // The edit stays in the editor and in the draft store; only the file is behind.
      this.set({ dirty: true });
      this.flushDraft();
      // A file the editor could not show (not UTF-8 text) is refused like a change made
      // elsewhere, but there is no other text to choose: the save failed, and why.
      if (error instanceof ManuscriptConflict && error.message !== kNotShownAsText) {
        this.showConflict(error, text);
        return false;
      }
      this.set({ saveState: "failed", saveError: { reason: error } });
      return false;
    }
  };

  // Manifest members (the rich post's theme) are saved with the text already on disk, so
  // an unsaved edit is not saved behind the user's back, and over the version the editor
  // holds, so another window's text is not undone: that is a conflict to settle first.
  saveSettings = async (metadata: Record<string, unknown>): Promise<void> => {
    const current = this.state.doc;
    if (!current) return;
    try {
      const answer = await saveManuscript(current.path, this.saved.text, metadata, this.baseVersion);
      this.baseVersion = answer.version;
    } catch (error) {
      if (error instanceof ManuscriptConflict) this.showConflict(error, this.editor?.text() ?? this.saved.text);
      throw error;
    }
  };

  // After the chat's turn, a proposal it made for this manuscript is read.
  onTurnEnded = (): void => {
    const current = this.state.doc;
    if (!current) return;
    void getWriteProposal(current.path)
      .then((pending) => {
        if (this.state.doc?.path === current.path) this.set({ proposal: pending });
      })
      .catch(() => {});
  };
}

// A save's failure as the editor says it: a file the editor could not show is named in
// the back end's words, put in the page's language; any other failure as usual.
export function saveFailureText(reason: unknown): string {
  return reason instanceof ManuscriptConflict ? backendText(reason.message) : errorText(reason);
}
