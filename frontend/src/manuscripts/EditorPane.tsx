import { useCallback, useState } from "react";
import { schedulePublish } from "../app/handoff";
import { navigate } from "../app/routes";
import { makeShortVideo } from "../ipc/manuscripts";
import { MarkdownEditor, type EditorHandle } from "../editor/MarkdownEditor";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { Banner, Button, ConflictView, Toolbar, ToolbarButton, errorText, showToast } from "../ui";
import { ChatIcon, OpenIcon, RichPostIcon, SaveDraftIcon, KestrixIcon, ShortVideoIcon } from "../ui/icons";
import { ChatPane } from "./ChatPane";
import { acceptProposal, discardDraft, keepMine, mergeByHand, rejectProposal, restoreDraft, takeTheirs } from "./choices";
import type { DocState, OpenDoc, Side } from "./docState";
import { saveFailureText, type ManuscriptDocument } from "./document";
import { PackagePanel } from "./PackagePanel";
import { ProposalView } from "./ProposalView";
import { RichPostPanel } from "./RichPostPanel";

function saveStatus(state: DocState): string {
  if (state.saveState === "saving") return t("manuscripts.editor.saving");
  if (state.saveState === "conflict") return t("manuscripts.editor.conflict");
  if (state.saveState === "failed") return t("manuscripts.editor.saveFailed");
  if (state.dirty) return t("manuscripts.editor.unsaved");
  return state.saveState === "saved" ? t("manuscripts.editor.saved") : t("manuscripts.editor.upToDate");
}

export const isPostOf = (doc: OpenDoc, state: DocState) => doc.kind === "richpost" || state.pkg?.manifest?.packageKind === "post";

// The open manuscript: its name, whether it is saved, its toolbar, what waits for the
// user's word (a refused save, an unsaved draft, a proposal) and the editor.
export function EditorPane({ store, state, doc }: { store: ManuscriptDocument; state: DocState; doc: OpenDoc }) {
  const isPackage = doc.kind !== "markdown";
  const isPost = isPostOf(doc, state);
  const setEditor = useCallback((handle: EditorHandle | null) => {
    store.editor = handle;
  }, [store]);
  const toggle = (side: Side) => store.set({ side: state.side === side ? null : side });
  // The draft as a short video, in one click: saved first, so the video is made of the
  // text on screen, then opened in the video editor.
  const [making, setMaking] = useState(false);
  const toShortVideo = async () => {
    setMaking(true);
    try {
      if (state.dirty && !(await store.save())) return;
      const made = await makeShortVideo(doc.path);
      navigate("manuscripts", { video: made.path });
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setMaking(false);
    }
  };
  return (
    <>
      <header className="ms-editor-head">
        <h2 className="ms-doc-title">{doc.title}</h2>
        <span className="ms-muted ms-doc-path">{doc.path}</span>
        <span className={`ms-save-state ms-save-state--${state.dirty ? "dirty" : state.saveState}`} role="status" aria-live="polite" data-testid="save-state">
          {state.dirty ? <span aria-hidden="true">● </span> : null}
          {saveStatus(state)}
        </span>
      </header>
      <Toolbar label={t("manuscripts.editor.actions")} className="ms-editor-actions">
        <ToolbarButton variant="primary" icon={SaveDraftIcon} busy={state.saveState === "saving"} onClick={() => void store.save()}>
          {t("manuscripts.editor.save")}
        </ToolbarButton>
        <ToolbarButton icon={ChatIcon} aria-pressed={state.side === "chat"} onClick={() => toggle("chat")}>
          {t("manuscripts.side.chat")}
        </ToolbarButton>
        {isPost ? (
          <ToolbarButton icon={RichPostIcon} aria-pressed={state.side === "pages"} onClick={() => toggle("pages")}>
            {t("manuscripts.side.pages")}
          </ToolbarButton>
        ) : null}
        {isPost && (state.pkg?.richpostPages?.length ?? 0) > 0 ? (
          <ToolbarButton icon={KestrixIcon} onClick={() => schedulePublish(doc.path, doc.title)}>
            {t("handoff.publish")}
          </ToolbarButton>
        ) : null}
        <ToolbarButton icon={ShortVideoIcon} busy={making} onClick={() => void toShortVideo()}>
          {t("manuscripts.editor.toShortVideo")}
        </ToolbarButton>
        {isPackage ? (
          <ToolbarButton icon={OpenIcon} aria-pressed={state.side === "package"} onClick={() => toggle("package")}>
            {t("manuscripts.side.package")}
          </ToolbarButton>
        ) : null}
      </Toolbar>
      {state.saveState === "failed" && state.saveError ? (
        <Banner tone="error" onDismiss={() => store.set({ saveError: null })}>
          {t("manuscripts.editor.saveFailedDetail", { error: saveFailureText(state.saveError.reason) })}
        </Banner>
      ) : null}
      {state.conflict ? (
        <ConflictView
          conflict={state.conflict}
          busy={state.saveState === "saving"}
          onKeepMine={() => keepMine(store)}
          onTakeTheirs={() => takeTheirs(store)}
          onMerge={() => mergeByHand(store)}
        />
      ) : null}
      {state.offer ? (
        <Banner
          tone="warning"
          actions={
            <>
              <Button variant="primary" onClick={() => restoreDraft(store)}>
                {t("manuscripts.draft.restore")}
              </Button>
              <Button onClick={() => discardDraft(store)}>{t("manuscripts.draft.discard")}</Button>
            </>
          }
        >
          {t("manuscripts.draft.offer", { when: when(state.offer.savedAt) })}
        </Banner>
      ) : null}
      {state.proposal ? (
        <ProposalView
          proposal={state.proposal}
          current={state.savedText}
          dirty={state.dirty}
          busy={state.proposalBusy}
          onAccept={() => void acceptProposal(store)}
          onReject={() => void rejectProposal(store)}
        />
      ) : null}
      <MarkdownEditor
        ref={setEditor}
        initial={state.initial}
        docKey={state.docKey}
        label={t("manuscripts.editor.label", { title: doc.title })}
        describedBy="ms-editor-tab-hint"
        placeholder={t("manuscripts.editor.placeholder")}
        onChange={store.onChange}
        onSave={() => void store.save()}
        onView={store.onView}
      />
      {/* Tab indents inside the editor, so the way out is said where it is needed. */}
      <p id="ms-editor-tab-hint" className="ms-muted ms-editor-hint">
        {t("manuscripts.editor.tabHint")}
      </p>
    </>
  );
}

// Beside the editor: the chat bound to the manuscript, a post's pages, or a package's files.
export function SidePane({ store, state, doc, side }: { store: ManuscriptDocument; state: DocState; doc: OpenDoc; side: Side }) {
  const isPost = isPostOf(doc, state);
  const pkg = state.pkg;
  const onState = (next: typeof pkg) => store.set({ pkg: next });
  return (
    <aside className="ms-side" aria-label={t(`manuscripts.side.${side}`)}>
      {side === "chat" ? (
        state.sessionId ? (
          <ChatPane key={state.sessionId} sessionId={state.sessionId} onTurnEnded={store.onTurnEnded} />
        ) : (
          <p role="status" className="ms-muted">
            {t("manuscripts.chat.binding")}
          </p>
        )
      ) : side === "pages" && isPost && pkg ? (
        <RichPostPanel path={doc.path} state={pkg} saveSettings={store.saveSettings} onState={onState} />
      ) : side === "package" && doc.kind !== "markdown" && pkg ? (
        <PackagePanel path={doc.path} state={pkg} isPost={isPost} onState={onState} />
      ) : (
        <p role="status" className="ms-muted">
          {t("manuscripts.loading")}
        </p>
      )}
    </aside>
  );
}
