// What the user decides about the open manuscript: which text stands after a refused
// save, whether an unsaved draft comes back, whether the assistant's proposal is written,
// and where what another screen handed over lands.
import { cursorIn, takeManuscriptInsert } from "../app/handoff";
import { t } from "../i18n";
import { acceptWriteProposal, bindSession, ManuscriptConflict, packageState, rejectWriteProposal } from "../ipc/manuscripts";
import type { ManuscriptDocument } from "./document";
import { dropDraft } from "./drafts";

// The text on disk is now `text` (the other version taken, a proposal accepted): the
// editor shows it and nothing is unsaved.
export function adopt(doc: ManuscriptDocument, text: string): void {
  doc.editor?.replace(text);
  doc.saved = { text, doc: doc.editor?.doc() ?? null };
  doc.set({ savedText: text });
  doc.markDirty(false);
  const current = doc.state.doc;
  if (current) dropDraft(current.path);
}

// Once the editor for a new document is made its own document is the saved one; then
// what another screen handed over lands at the cursor and is saved at once. Unsaved text
// the user left here comes back first, so neither is lost; that text then waits for the
// user's own save.
export function editorMade(doc: ManuscriptDocument): void {
  doc.saved = { text: doc.saved.text, doc: doc.editor?.doc() ?? null };
  const current = doc.state.doc;
  const handle = doc.editor;
  if (!current || !handle) return;
  const handed = takeManuscriptInsert(current.path);
  if (handed === null) return;
  const unsaved = doc.state.offer;
  // Read first: bringing the unsaved text back moves the cursor.
  const at = cursorIn(current.path);
  if (unsaved) {
    handle.replace(unsaved.text);
    doc.set({ offer: null });
  }
  handle.insert(handed, at);
  handle.focus();
  doc.set({ announcement: t(unsaved ? "handoff.insertedUnsaved" : "handoff.inserted") });
  if (!unsaved) void doc.save();
}

// The user keeps their text: it is saved over the version the refusal showed them, so
// a third change made meanwhile is refused again rather than overwritten.
export function keepMine(doc: ManuscriptDocument): void {
  const conflict = doc.state.conflict;
  if (!conflict) return;
  doc.baseVersion = conflict.theirsVersion;
  void doc.save();
}

// The user takes the other text: it becomes the editor's and the saved text.
export function takeTheirs(doc: ManuscriptDocument): void {
  const conflict = doc.state.conflict;
  if (!conflict) return;
  doc.baseVersion = conflict.theirsVersion;
  adopt(doc, conflict.theirs);
  doc.set({ conflict: null, saveState: "idle", announcement: t("manuscripts.conflict.tookTheirs") });
}

// The user merges by hand: the editor keeps their text and the next save goes over the
// other version, which stays in view until then.
export function mergeByHand(doc: ManuscriptDocument): void {
  const conflict = doc.state.conflict;
  if (!conflict) return;
  doc.baseVersion = conflict.theirsVersion;
  doc.set({ conflict: { ...conflict, merging: true }, saveState: "idle" });
  doc.editor?.focus();
}

export function restoreDraft(doc: ManuscriptDocument): void {
  const offer = doc.state.offer;
  if (!offer) return;
  doc.editor?.replace(offer.text);
  const current = doc.editor?.doc();
  doc.markDirty(!(current && doc.saved.doc && current.eq(doc.saved.doc)));
  doc.set({ offer: null, announcement: t("manuscripts.draft.restored") });
}

export function discardDraft(doc: ManuscriptDocument): void {
  if (doc.state.doc) dropDraft(doc.state.doc.path);
  doc.set({ offer: null });
}

export async function acceptProposal(doc: ManuscriptDocument): Promise<void> {
  const current = doc.state.doc;
  if (!current) return;
  doc.set({ proposalBusy: true });
  try {
    const answer = await acceptWriteProposal(current.path, doc.baseVersion);
    doc.baseVersion = answer.version;
    doc.set({ conflict: null });
    adopt(doc, answer.content);
    doc.set({ proposal: null, saveState: "idle", announcement: t("manuscripts.proposal.accepted") });
    const path = doc.followRename(current, answer.newPath);
    if (current.kind !== "markdown") doc.set({ pkg: await packageState(path).catch(() => null) });
    void doc.refreshTree();
  } catch (error) {
    // The file changed since the user reviewed the proposal against it: they first
    // settle that change, then review the proposal again.
    if (error instanceof ManuscriptConflict) doc.showConflict(error, doc.editor?.text() ?? doc.saved.text);
    else doc.set({ banner: { reason: error } });
  } finally {
    doc.set({ proposalBusy: false });
  }
}

export async function rejectProposal(doc: ManuscriptDocument): Promise<void> {
  const current = doc.state.doc;
  if (!current) return;
  doc.set({ proposalBusy: true });
  try {
    await rejectWriteProposal(current.path);
    doc.set({ proposal: null, announcement: t("manuscripts.proposal.rejected") });
  } catch (error) {
    doc.set({ banner: { reason: error } });
  } finally {
    doc.set({ proposalBusy: false });
  }
}

// The chat beside the manuscript binds its session to it when it is first shown; the
// answer is dropped when the document changed meanwhile.
export function bindChat(doc: ManuscriptDocument): () => void {
  const current = doc.state.doc;
  if (doc.state.side !== "chat" || !current || doc.state.sessionId) return () => {};
  let stale = false;
  bindSession(current.path, current.title, current.entry)
    .then((id) => {
      if (!stale) doc.set({ sessionId: id });
    })
    .catch((error) => {
      if (!stale) doc.set({ banner: { reason: error } });
    });
  return () => {
    stale = true;
  };
}
