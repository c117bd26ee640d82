import type { Text } from "@codemirror/state";
import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from "react";
import { navigate, useRouteParams } from "../app/routes";
import { cursorIn, rememberCursor, rememberManuscript, schedulePublish, takeManuscriptInsert } from "../app/handoff";
import { MarkdownEditor, type EditorHandle } from "../editor/MarkdownEditor";
import { onLanguageChange, t } from "../i18n";
import { when } from "../i18n/format";
import {
  acceptWriteProposal,
  bindSession,
  createFile,
  createFolder,
  deleteItem,
  getWriteProposal,
  listTree,
  ManuscriptConflict,
  moveItem,
  onWriteProposal,
  packageState,
  readManuscript,
  rejectWriteProposal,
  renameItem,
  saveManuscript,
  type PackageState,
  type TreeNode,
  type WriteProposal,
} from "../ipc/manuscripts";
import { Banner, Button, errorText } from "../ui";
import { VideoPackageEditor } from "../video/VideoPackageEditor";
import { ChatPane } from "./ChatPane";
import { ConflictView, type SaveConflictState } from "../ui/ConflictView";
import { ManuscriptsIcon } from "../ui/icons";
import { dropDraft, loadDraft, moveDraft, saveDraft, type ManuscriptDraft } from "./drafts";
import { FileTree, type NewItem, type TreeActions } from "./FileTree";
import { PackagePanel } from "./PackagePanel";
import { ProposalView } from "./ProposalView";
import { RichPostPanel } from "./RichPostPanel";
import { findNode, kindOf, rebase, type ItemKind } from "./tree";
import "./manuscripts.css";

export function normalizePath(path: string): string {
  return path
    .replace(/\\/g, "/")
    .split("/")
    .filter((part) => part !== "" && part !== ".")
    .join("/");
}

interface OpenDoc {
  path: string;
  kind: ItemKind;
  title: string;
  entry: string;
}

type SaveState = "idle" | "saving" | "saved" | "failed" | "conflict";
type Side = "chat" | "pages" | "package";

// The draft is written once typing pauses, and at least this often while it goes on: a
// large manuscript's text is copied whole into storage, which must not land between keys.
const kDraftPauseMs = 700;
const kDraftMaxWaitMs = 5000;

export function ManuscriptsScreen() {
  const params = useRouteParams();
  const video = params.get("video");
  if (video) {
    return (
      <div className="ms-video">
        <Button variant="ghost" onClick={() => navigate("manuscripts")}>
          {t("manuscripts.video.back")}
        </Button>
        <VideoPackageEditor path={video} />
      </div>
    );
  }
  return <Manuscripts wanted={params.get("open")} />;
}

function Manuscripts({ wanted }: { wanted: string | null }) {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);

  const [tree, setTree] = useState<TreeNode[]>([]);
  const [treeLoaded, setTreeLoaded] = useState(false);
  const [banner, setBanner] = useState<string | null>(null);
  const [announcement, setAnnouncement] = useState("");
  const [doc, setDoc] = useState<OpenDoc | null>(null);
  const [docKey, setDocKey] = useState("");
  const [initial, setInitial] = useState("");
  const [savedText, setSavedText] = useState("");
  const [loadingDoc, setLoadingDoc] = useState(false);
  const [dirty, setDirty] = useState(false);
  const [saveState, setSaveState] = useState<SaveState>("idle");
  const [saveError, setSaveError] = useState<string | null>(null);
  const [offer, setOffer] = useState<ManuscriptDraft | null>(null);
  const [proposal, setProposal] = useState<WriteProposal | null>(null);
  const [proposalBusy, setProposalBusy] = useState(false);
  const [conflict, setConflict] = useState<SaveConflictState | null>(null);
  const [pkg, setPkg] = useState<PackageState | null>(null);
  const [side, setSide] = useState<Side | null>(null);
  const [sessionId, setSessionId] = useState<string | null>(null);

  const editor = useRef<EditorHandle>(null);
  const docRef = useRef(doc);
  docRef.current = doc;
  const offerRef = useRef(offer);
  offerRef.current = offer;
  const savedRef = useRef<{ text: string; doc: Text | null }>({ text: "", doc: null });
  // The version of the file text the editor's next save replaces, as the last load or
  // save named it; a save over a file changed since is refused instead of overwriting.
  const baseVersion = useRef<string | undefined>(undefined);
  const dirtyRef = useRef(false);
  const lastText = useRef<Text | null>(null);
  const draftTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const draftSince = useRef<number | null>(null);
  const saveAnsweredAt = useRef<number | null>(null);
  const openSeq = useRef(0);
  const opened = useRef(false);

  // The screen scrolls inside itself, down to the window's bottom edge.
  const fitRef = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = fitRef.current;
    if (!element) return;
    const fit = () => {
      const parent = element.parentElement;
      const below = parent ? parseFloat(getComputedStyle(parent).paddingBottom) || 0 : 0;
      const top = element.getBoundingClientRect().top + window.scrollY;
      element.style.height = `${Math.max(420, window.innerHeight - top - below)}px`;
    };
    fit();
    window.addEventListener("resize", fit);
    return () => window.removeEventListener("resize", fit);
  }, []);

  const refreshTree = useCallback(async () => {
    try {
      setTree(await listTree());
    } catch (error) {
      setBanner(errorText(error));
    } finally {
      setTreeLoaded(true);
    }
  }, []);
  useEffect(() => {
    void refreshTree();
  }, [refreshTree]);

  // The unsaved text goes to the draft store shortly after typing stops, and at once when
  // the page is hidden or unloaded.
  const flushDraft = useCallback(() => {
    if (draftTimer.current) {
      clearTimeout(draftTimer.current);
      draftTimer.current = null;
    }
    draftSince.current = null;
    const open = docRef.current;
    // Leaving the screen, the editor's handle is let go before this runs: its last text
    // is then the one it reported.
    const current = editor.current?.doc() ?? lastText.current;
    if (!open || !current) return;
    if (savedRef.current.doc && current.eq(savedRef.current.doc)) dropDraft(open.path);
    else if (dirtyRef.current) saveDraft(open.path, current.toString());
  }, []);
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === "hidden") flushDraft();
    };
    window.addEventListener("pagehide", flushDraft);
    window.addEventListener("beforeunload", flushDraft);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("pagehide", flushDraft);
      window.removeEventListener("beforeunload", flushDraft);
      document.removeEventListener("visibilitychange", hidden);
      flushDraft();
    };
  }, [flushDraft]);

  const markDirty = useCallback((next: boolean) => {
    if (dirtyRef.current === next) return;
    dirtyRef.current = next;
    setDirty(next);
  }, []);

  const onChange = useCallback(
    (current: Text) => {
      const same = savedRef.current.doc !== null && current.length === savedRef.current.doc.length && current.eq(savedRef.current.doc);
      markDirty(!same);
      const now = performance.now();
      draftSince.current ??= now;
      if (draftTimer.current) clearTimeout(draftTimer.current);
      const wait = Math.max(0, Math.min(kDraftPauseMs, draftSince.current + kDraftMaxWaitMs - now));
      draftTimer.current = setTimeout(flushDraft, wait);
    },
    [flushDraft, markDirty],
  );

  const open = useCallback(
    async (path: string, node?: TreeNode) => {
      flushDraft();
      lastText.current = null;
      // Once anything is open, the address follows the screen, not the other way round.
      opened.current = true;
      const seq = ++openSeq.current;
      setLoadingDoc(true);
      setBanner(null);
      setSaveState("idle");
      setSaveError(null);
      setProposal(null);
      setConflict(null);
      setPkg(null);
      setSessionId(null);
      try {
        const read = await readManuscript(path);
        if (seq !== openSeq.current) return;
        baseVersion.current = read.version;
        const kind = node ? kindOf(node) : /\.(md|markdown)$/i.test(path) ? "markdown" : "package";
        const metadata = read.metadata;
        const isPackage = kind !== "markdown";
        const title = (typeof metadata.title === "string" && metadata.title) || node?.title || path.split("/").pop() || path;
        const entry = isPackage ? `${path}/${typeof metadata.entry === "string" && metadata.entry ? metadata.entry : "content.md"}` : path;
        const draft = loadDraft(path);
        if (draft && draft.text === read.content) dropDraft(path);
        setOffer(draft && draft.text !== read.content ? draft : null);
        savedRef.current = { text: read.content, doc: null };
        dirtyRef.current = false;
        setDirty(false);
        setInitial(read.content);
        setSavedText(read.content);
        setDoc({ path, kind: kind === "package" && metadata.packageKind === "post" ? "richpost" : kind, title, entry });
        setDocKey(`${path}#${seq}`);
        navigate("manuscripts", { open: path });
        const [pending, state] = await Promise.all([
          getWriteProposal(path).catch(() => null),
          isPackage ? packageState(path).catch(() => null) : Promise.resolve(null),
        ]);
        if (seq !== openSeq.current) return;
        setProposal(pending);
        setPkg(state);
        if (kind === "richpost" || metadata.packageKind === "post") setSide((current) => current ?? "pages");
      } catch (error) {
        if (seq === openSeq.current) setBanner(errorText(error));
      } finally {
        if (seq === openSeq.current) setLoadingDoc(false);
      }
    },
    [flushDraft],
  );

  // After the editor is made for a new document, its own document is the saved one.
  useEffect(() => {
    if (!docKey) return;
    savedRef.current = { text: savedRef.current.text, doc: editor.current?.doc() ?? null };
  }, [docKey]);

  // Other screens hand quotes and pictures to the manuscript open here, at its cursor.
  const openPath = doc?.path;
  useEffect(() => {
    if (openPath) rememberManuscript(openPath);
  }, [openPath]);
  const onView = useCallback((text: Text, at: number) => {
    lastText.current = text;
    const current = docRef.current;
    if (current) rememberCursor(current.path, at);
  }, []);

  // A reload opens the manuscript the address names.
  useEffect(() => {
    if (opened.current || !wanted || !treeLoaded) return;
    opened.current = true;
    void open(wanted, findNode(tree, wanted));
  }, [open, tree, treeLoaded, wanted]);

  // Proposals for the open manuscript arrive while the chat streams.
  useEffect(
    () =>
      onWriteProposal((event) => {
        const current = docRef.current;
        if (!current || normalizePath(event.filePath) !== normalizePath(current.path)) return;
        setProposal(event.proposal);
        if (event.proposal) setAnnouncement(t("manuscripts.proposal.arrived"));
      }),
    [],
  );

  // A write refused because the file changed elsewhere: both texts are shown, nothing
  // is written until the user picks.
  const showConflict = useCallback((error: ManuscriptConflict, mine: string) => {
    setConflict({ mine, theirs: error.currentContent, theirsVersion: error.currentVersion, merging: false });
    setSaveState("conflict");
  }, []);

  const save = useCallback(async () => {
    const current = docRef.current;
    const handle = editor.current;
    if (!current || !handle) return;
    const snapshot = handle.doc();
    const text = handle.text();
    setSaveState("saving");
    setSaveError(null);
    try {
      const answer = await saveManuscript(current.path, text, undefined, baseVersion.current);
      saveAnsweredAt.current = performance.now();
      baseVersion.current = answer.version;
      setConflict(null);
      savedRef.current = { text, doc: snapshot };
      setSavedText(text);
      let path = current.path;
      if (answer.newPath && normalizePath(answer.newPath) !== normalizePath(current.path)) {
        path = answer.newPath;
        moveDraft(current.path, path);
        setDoc({ ...current, path, entry: rebase(current.entry, current.path, path) });
        navigate("manuscripts", { open: path });
      }
      const now = handle.doc();
      if (now && snapshot && now.eq(snapshot)) {
        markDirty(false);
        dropDraft(path);
      } else {
        saveDraft(path, handle.text());
      }
      setOffer(null);
      setSaveState("saved");
      if (answer.state) setPkg(answer.state);
      void refreshTree();
    } catch (error) {
      // The edit stays in the editor and in the draft store; only the file is behind.
      dirtyRef.current = true;
      setDirty(true);
      flushDraft();
      if (error instanceof ManuscriptConflict) {
        showConflict(error, text);
        return;
      }
      setSaveState("failed");
      setSaveError(errorText(error));
    }
  }, [flushDraft, markDirty, refreshTree, showConflict]);

  // What another screen handed over lands at the cursor once the manuscript is open, and
  // is saved at once. Unsaved text the user left here comes back first, so neither is
  // lost; that text then waits for the user's own save.
  useEffect(() => {
    const current = docRef.current;
    const handle = editor.current;
    if (!docKey || !current || !handle) return;
    const handed = takeManuscriptInsert(current.path);
    if (handed === null) return;
    const unsaved = offerRef.current;
    // Read first: bringing the unsaved text back moves the cursor.
    const at = cursorIn(current.path);
    if (unsaved) {
      handle.replace(unsaved.text);
      setOffer(null);
    }
    handle.insert(handed, at);
    handle.focus();
    setAnnouncement(t(unsaved ? "handoff.insertedUnsaved" : "handoff.inserted"));
    if (!unsaved) void save();
  }, [docKey, save]);

  // Manifest members (the rich post's theme) are saved with the text already on disk, so
  // an unsaved edit is not saved behind the user's back, and over the version the editor
  // holds, so another window's text is not undone: that is a conflict to settle first.
  const saveSettings = useCallback(async (metadata: Record<string, unknown>) => {
    const current = docRef.current;
    if (!current) return;
    try {
      const answer = await saveManuscript(current.path, savedRef.current.text, metadata, baseVersion.current);
      baseVersion.current = answer.version;
    } catch (error) {
      if (error instanceof ManuscriptConflict) showConflict(error, editor.current?.text() ?? savedRef.current.text);
      throw error;
    }
  }, [showConflict]);

  // The user keeps their text: it is saved over the version the refusal showed them, so
  // a third change made meanwhile is refused again rather than overwritten.
  const keepMine = () => {
    if (!conflict) return;
    baseVersion.current = conflict.theirsVersion;
    void save();
  };
  // The user takes the other text: it becomes the editor's and the saved text.
  const takeTheirs = () => {
    if (!conflict) return;
    const current = docRef.current;
    baseVersion.current = conflict.theirsVersion;
    editor.current?.replace(conflict.theirs);
    savedRef.current = { text: conflict.theirs, doc: editor.current?.doc() ?? null };
    setSavedText(conflict.theirs);
    markDirty(false);
    if (current) dropDraft(current.path);
    setConflict(null);
    setSaveState("idle");
    setAnnouncement(t("manuscripts.conflict.tookTheirs"));
  };
  // The user merges by hand: the editor keeps their text and the next save goes over the
  // other version, which stays in view until then.
  const mergeByHand = () => {
    if (!conflict) return;
    baseVersion.current = conflict.theirsVersion;
    setConflict({ ...conflict, merging: true });
    setSaveState("idle");
    editor.current?.focus();
  };

  // How long from the save's answer to the frame that shows it confirmed, for the speed checks.
  useLayoutEffect(() => {
    if (saveState !== "saved" || saveAnsweredAt.current === null) return;
    const start = saveAnsweredAt.current;
    saveAnsweredAt.current = null;
    requestAnimationFrame(() =>
      requestAnimationFrame(() => performance.measure("manuscripts:save-confirmed", { start, end: performance.now() })),
    );
  }, [saveState]);

  const restore = () => {
    if (!offer) return;
    editor.current?.replace(offer.text);
    const current = editor.current?.doc();
    markDirty(!(current && savedRef.current.doc && current.eq(savedRef.current.doc)));
    setOffer(null);
    setAnnouncement(t("manuscripts.draft.restored"));
  };
  const discard = () => {
    if (doc) dropDraft(doc.path);
    setOffer(null);
  };

  const accept = async () => {
    const current = docRef.current;
    if (!current) return;
    setProposalBusy(true);
    try {
      const answer = await acceptWriteProposal(current.path, baseVersion.current);
      baseVersion.current = answer.version;
      setConflict(null);
      editor.current?.replace(answer.content);
      savedRef.current = { text: answer.content, doc: editor.current?.doc() ?? null };
      setSavedText(answer.content);
      markDirty(false);
      dropDraft(current.path);
      setProposal(null);
      setSaveState("idle");
      setAnnouncement(t("manuscripts.proposal.accepted"));
      if (current.kind !== "markdown") setPkg(await packageState(current.path).catch(() => null));
      void refreshTree();
    } catch (error) {
      // The file changed since the user reviewed the proposal against it: they first
      // settle that change, then review the proposal again.
      if (error instanceof ManuscriptConflict) showConflict(error, editor.current?.text() ?? savedRef.current.text);
      else setBanner(errorText(error));
    } finally {
      setProposalBusy(false);
    }
  };

  const reject = async () => {
    const current = docRef.current;
    if (!current) return;
    setProposalBusy(true);
    try {
      await rejectWriteProposal(current.path);
      setProposal(null);
      setAnnouncement(t("manuscripts.proposal.rejected"));
    } catch (error) {
      setBanner(errorText(error));
    } finally {
      setProposalBusy(false);
    }
  };

  // The chat pane binds its session to the open manuscript when it is first shown.
  useEffect(() => {
    if (side !== "chat" || !doc || sessionId) return;
    let stale = false;
    bindSession(doc.path, doc.title, doc.entry)
      .then((id) => {
        if (!stale) setSessionId(id);
      })
      .catch((error) => {
        if (!stale) setBanner(errorText(error));
      });
    return () => {
      stale = true;
    };
  }, [doc, side, sessionId]);

  const onTurnEnded = useCallback(() => {
    const current = docRef.current;
    if (!current) return;
    void getWriteProposal(current.path)
      .then((pending) => {
        if (docRef.current?.path === current.path) setProposal(pending);
      })
      .catch(() => {});
  }, []);

  const act = async (work: () => Promise<void>): Promise<boolean> => {
    setBanner(null);
    try {
      await work();
      return true;
    } catch (error) {
      setBanner(errorText(error));
      return false;
    }
  };

  const actions: TreeActions = {
    onOpen: (node) => {
      if (kindOf(node) === "video") {
        flushDraft();
        navigate("manuscripts", { video: node.path });
        return;
      }
      void open(node.path, node);
    },
    onCreate: (kind: NewItem, parent, name) =>
      act(async () => {
        const path =
          kind === "folder"
            ? await createFolder(parent, name)
            : await createFile(parent, name, kind === "markdown" ? "" : kind, kind === "markdown" ? undefined : name);
        await refreshTree();
        setAnnouncement(t("manuscripts.announce.created", { name }));
        if (kind === "video") navigate("manuscripts", { video: path });
        else if (kind !== "folder" && path) void open(path, undefined);
      }),
    onRename: (node, name) =>
      act(async () => {
        flushDraft();
        const next = await renameItem(node.path, name);
        moveDraft(node.path, next);
        const current = docRef.current;
        if (current && (current.path === node.path || current.path.startsWith(`${node.path}/`))) {
          const path = rebase(current.path, node.path, next);
          setDoc({ ...current, path, entry: rebase(current.entry, node.path, next), title: next === node.path ? name : current.title });
          navigate("manuscripts", { open: path });
        }
        await refreshTree();
        setAnnouncement(t("manuscripts.announce.renamed", { name }));
      }),
    onMove: (node, target) =>
      act(async () => {
        flushDraft();
        const next = await moveItem(node.path, target);
        moveDraft(node.path, next);
        const current = docRef.current;
        if (current && (current.path === node.path || current.path.startsWith(`${node.path}/`))) {
          const path = rebase(current.path, node.path, next);
          setDoc({ ...current, path, entry: rebase(current.entry, node.path, next) });
          navigate("manuscripts", { open: path });
        }
        await refreshTree();
        setAnnouncement(t("manuscripts.announce.moved", { name: node.name }));
      }),
    onDelete: (node) =>
      act(async () => {
        await deleteItem(node.path);
        const current = docRef.current;
        if (current && (current.path === node.path || current.path.startsWith(`${node.path}/`))) {
          dropDraft(current.path);
          dirtyRef.current = false;
          setDoc(null);
          setDocKey("");
          navigate("manuscripts");
        }
        await refreshTree();
        setAnnouncement(t("manuscripts.announce.deleted", { name: node.name }));
      }),
  };

  const dirtyPaths = new Set(doc && dirty ? [doc.path] : []);
  const isPackage = !!doc && doc.kind !== "markdown";
  const isPost = !!doc && (doc.kind === "richpost" || pkg?.manifest?.packageKind === "post");

  const status =
    saveState === "saving"
      ? t("manuscripts.editor.saving")
      : saveState === "conflict"
        ? t("manuscripts.editor.conflict")
        : saveState === "failed"
          ? t("manuscripts.editor.saveFailed")
          : dirty
            ? t("manuscripts.editor.unsaved")
            : saveState === "saved"
              ? t("manuscripts.editor.saved")
              : t("manuscripts.editor.upToDate");

  return (
    <section className="ms" aria-labelledby="ms-title" ref={fitRef} data-side={side ?? "none"}>
      <aside className="ms-sidebar">
        <h1 id="ms-title">{t("manuscripts.title")}</h1>
        <FileTree tree={tree} loaded={treeLoaded} selected={doc?.path ?? null} dirtyPaths={dirtyPaths} actions={actions} />
      </aside>
      <div className="ms-main">
        {banner ? (
          <Banner tone="error" onDismiss={() => setBanner(null)}>
            {banner}
          </Banner>
        ) : null}
        {!doc ? (
          <p className="ms-empty">
            <ManuscriptsIcon aria-hidden="true" size={32} />
            {loadingDoc ? t("manuscripts.loading") : t("manuscripts.editor.none")}
          </p>
        ) : (
          <>
            <header className="ms-editor-head">
              <h2 className="ms-doc-title">{doc.title}</h2>
              <span className="ms-muted ms-doc-path">{doc.path}</span>
              <span className={`ms-save-state ms-save-state--${dirty ? "dirty" : saveState}`} role="status" aria-live="polite" data-testid="save-state">
                {dirty ? <span aria-hidden="true">● </span> : null}
                {status}
              </span>
              <div className="ms-editor-actions" role="group" aria-label={t("manuscripts.editor.actions")}>
                <Button variant="primary" busy={saveState === "saving"} onClick={() => void save()}>
                  {t("manuscripts.editor.save")}
                </Button>
                <Button aria-pressed={side === "chat"} onClick={() => setSide(side === "chat" ? null : "chat")}>
                  {t("manuscripts.side.chat")}
                </Button>
                {isPost ? (
                  <Button aria-pressed={side === "pages"} onClick={() => setSide(side === "pages" ? null : "pages")}>
                    {t("manuscripts.side.pages")}
                  </Button>
                ) : null}
                {isPost && (pkg?.richpostPages?.length ?? 0) > 0 ? (
                  <Button onClick={() => schedulePublish(doc.path, doc.title)}>{t("handoff.publish")}</Button>
                ) : null}
                {isPackage ? (
                  <Button aria-pressed={side === "package"} onClick={() => setSide(side === "package" ? null : "package")}>
                    {t("manuscripts.side.package")}
                  </Button>
                ) : null}
              </div>
            </header>
            {saveState === "failed" && saveError ? (
              <Banner tone="error" onDismiss={() => setSaveError(null)}>
                {t("manuscripts.editor.saveFailedDetail", { error: saveError })}
              </Banner>
            ) : null}
            {conflict ? (
              <ConflictView
                conflict={conflict}
                busy={saveState === "saving"}
                onKeepMine={keepMine}
                onTakeTheirs={takeTheirs}
                onMerge={mergeByHand}
              />
            ) : null}
            {offer ? (
              <Banner
                tone="warning"
                actions={
                  <>
                    <Button variant="primary" onClick={restore}>
                      {t("manuscripts.draft.restore")}
                    </Button>
                    <Button onClick={discard}>{t("manuscripts.draft.discard")}</Button>
                  </>
                }
              >
                {t("manuscripts.draft.offer", { when: when(offer.savedAt) })}
              </Banner>
            ) : null}
            {proposal ? (
              <ProposalView
                proposal={proposal}
                current={savedText}
                dirty={dirty}
                busy={proposalBusy}
                onAccept={() => void accept()}
                onReject={() => void reject()}
              />
            ) : null}
            <MarkdownEditor
              ref={editor}
              initial={initial}
              docKey={docKey}
              label={t("manuscripts.editor.label", { title: doc.title })}
              placeholder={t("manuscripts.editor.placeholder")}
              onChange={onChange}
              onSave={() => void save()}
              onView={onView}
            />
          </>
        )}
      </div>
      {doc && side ? (
        <aside className="ms-side" aria-label={t(`manuscripts.side.${side}`)}>
          {side === "chat" ? (
            sessionId ? (
              <ChatPane key={sessionId} sessionId={sessionId} onTurnEnded={onTurnEnded} />
            ) : (
              <p role="status" className="ms-muted">
                {t("manuscripts.chat.binding")}
              </p>
            )
          ) : side === "pages" && isPost && pkg ? (
            <RichPostPanel path={doc.path} state={pkg} saveSettings={saveSettings} onState={setPkg} />
          ) : side === "package" && isPackage && pkg ? (
            <PackagePanel path={doc.path} state={pkg} isPost={isPost} onState={setPkg} />
          ) : (
            <p role="status" className="ms-muted">
              {t("manuscripts.loading")}
            </p>
          )}
        </aside>
      ) : null}
      <div className="sr-only" aria-live="polite" role="status">
        {announcement}
      </div>
    </section>
  );
}
