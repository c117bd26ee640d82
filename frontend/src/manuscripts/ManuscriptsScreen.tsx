import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore } from "react";
import { navigate, useRouteParams } from "../app/routes";
import { rememberManuscript } from "../app/handoff";
import { useLanguage } from "../app/useLanguage";
import { t } from "../i18n";
import { Banner, Button, EmptyState, errorText, ListDetail } from "../ui";
import { VideoPackageEditor } from "../video/VideoPackageEditor";
import { useFitHeight } from "../ui/fit";
import { AddFileIcon, ManuscriptsIcon } from "../ui/icons";
import { bindChat, editorMade } from "./choices";
import { ManuscriptDocument } from "./document";
import { EditorPane, SidePane } from "./EditorPane";
import { FileTree } from "./FileTree";
import { treeActions } from "./treeActions";
import { findNode } from "./tree";
import "./manuscripts.css";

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

// The manuscripts as a tree beside the one open in the editor, and what goes with it.
function Manuscripts({ wanted }: { wanted: string | null }) {
  useLanguage();
  const [store] = useState(() => new ManuscriptDocument());
  const state = useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
  const [actions] = useState(() => treeActions(store));
  const [newRequest, setNewRequest] = useState(0);
  const fitRef = useRef<HTMLElement>(null);
  useFitHeight(fitRef, 420);
  const { doc, side } = state;

  useEffect(() => store.attach(), [store]);
  useEffect(() => {
    const hidden = () => {
      if (document.visibilityState === "hidden") store.flushDraft();
    };
    window.addEventListener("pagehide", store.flushDraft);
    window.addEventListener("beforeunload", store.flushDraft);
    document.addEventListener("visibilitychange", hidden);
    return () => {
      window.removeEventListener("pagehide", store.flushDraft);
      window.removeEventListener("beforeunload", store.flushDraft);
      document.removeEventListener("visibilitychange", hidden);
      store.flushDraft();
    };
  }, [store]);
  // After the editor is made for a new document.
  useEffect(() => {
    if (state.docKey) editorMade(store);
  }, [store, state.docKey]);
  // Other screens hand quotes and pictures to the manuscript open here.
  useEffect(() => {
    if (doc?.path) rememberManuscript(doc.path);
  }, [doc?.path]);
  // A reload opens the manuscript the address names.
  useEffect(() => {
    if (store.opened || !wanted || !state.treeLoaded) return;
    store.opened = true;
    void store.open(wanted, findNode(state.tree, wanted));
  }, [store, state.tree, state.treeLoaded, wanted]);
  useEffect(() => bindChat(store), [store, doc, side, state.sessionId]);
  // How long from the save's answer to the frame that shows it confirmed, for the speed checks.
  useLayoutEffect(() => {
    if (state.saveState !== "saved" || store.saveAnsweredAt === null) return;
    const start = store.saveAnsweredAt;
    store.saveAnsweredAt = null;
    requestAnimationFrame(() => requestAnimationFrame(() => performance.measure("manuscripts:save-confirmed", { start, end: performance.now() })));
  }, [store, state.saveState]);

  const dirtyPaths = new Set(doc && state.dirty ? [doc.path] : []);
  const tree = (
    <aside className="ms-sidebar">
      <h1 id="ms-title">{t("manuscripts.title")}</h1>
      <FileTree tree={state.tree} loaded={state.treeLoaded} selected={doc?.path ?? null} dirtyPaths={dirtyPaths} actions={actions} newRequest={newRequest} />
    </aside>
  );
  const detail = (
    <div className="ms-work" data-side={doc && side ? side : "none"}>
      <div className="ms-main">
        {state.banner ? (
          <Banner tone="error" onDismiss={() => store.set({ banner: null })}>
            {errorText(state.banner.reason)}
          </Banner>
        ) : null}
        {doc ? (
          <EditorPane store={store} state={state} doc={doc} />
        ) : state.loadingDoc ? (
          <p className="ms-empty" role="status">
            {t("manuscripts.loading")}
          </p>
        ) : (
          <EmptyState
            icon={ManuscriptsIcon}
            title={t("manuscripts.editor.none")}
            action={{ label: t("manuscripts.editor.startNew"), icon: AddFileIcon, onClick: () => setNewRequest((n) => n + 1) }}
          />
        )}
      </div>
      {doc && side ? <SidePane store={store} state={state} doc={doc} side={side} /> : null}
    </div>
  );
  return (
    <section className="ms-screen" aria-labelledby="ms-title" ref={fitRef}>
      <ListDetail className="ms" label={t("manuscripts.title")} list={tree} detail={detail} />
      <div className="sr-only" aria-live="polite" role="status">
        {state.announcement}
      </div>
    </section>
  );
}
