import { useCallback, useEffect, useMemo, useState, type KeyboardEvent } from "react";
import { t } from "../i18n";
import { ConflictView } from "../ui/ConflictView";
import { Banner, Button, Tabs, errorText } from "../ui";
import { editorActions, useProjectView } from "./editorActions";
import { EditorStore, useEditor, type EditorSnapshot } from "./editorStore";
import { isObject, projectTitle } from "./project";
import { RenderPanel } from "./RenderPanel";
import { ScenePanel } from "./ScenePanel";
import { SubtitlesPanel } from "./SubtitlesPanel";
import { TimelineTab, type TimelineTools } from "./TimelineTab";
import "./video.css";

type Tab = "timeline" | "subtitles" | "scene" | "render";
const tabs: Tab[] = ["timeline", "subtitles", "scene", "render"];
const tabKey = {
  timeline: "video.tab.timeline",
  subtitles: "video.tab.subtitles",
  scene: "video.tab.scene",
  render: "video.tab.render",
} as const;

// The editor of a video package (its timeline, subtitles, scene and render), opened by the
// manuscripts screen when the package it opens is a video package. Another package is a
// fresh editor: nothing of the last one's selection or playhead carries over.
export function VideoPackageEditor({ path }: { path: string }) {
  return <Editor key={path} path={path} />;
}

function saveText(status: EditorSnapshot["saveStatus"]): string {
  return {
    idle: "",
    saving: t("video.save.saving"),
    saved: t("video.save.saved"),
    failed: t("video.save.failed"),
    conflict: t("video.save.conflict"),
    took: t("manuscripts.conflict.tookTheirs"),
  }[status];
}

// Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) step the project, but not inside a text field,
// where they belong to the field's own text.
function stepKeys(store: EditorStore, snap: EditorSnapshot) {
  return (event: KeyboardEvent) => {
    const target = event.target as HTMLElement;
    if (!(event.ctrlKey || event.metaKey) || target.closest("input, textarea, select, [contenteditable]")) return;
    const key = event.key.toLowerCase();
    if (key === "z" && !event.shiftKey && snap.canUndo) void store.undo();
    else if (((key === "z" && event.shiftKey) || key === "y") && snap.canRedo) void store.redo();
    else return;
    event.preventDefault();
  };
}

function Editor({ path }: { path: string }) {
  const store = useMemo(() => new EditorStore(path), [path]);
  const actions = useMemo(() => editorActions(store), [store]);
  useEffect(() => {
    void store.load();
  }, [store]);
  const snap = useEditor(store);
  const [tab, setTab] = useState<Tab>("timeline");
  const [selectedId, setSelectedId] = useState<string | undefined>();
  const [playheadMs, setPlayheadMs] = useState(0);
  const [tools, setTools] = useState<TimelineTools>({ pxPerSecond: 60, newTrackKind: "video" });
  const [transcribed, setTranscribed] = useState<string | undefined>();

  const project = snap.project;
  const view = useProjectView(project);
  const selected = view.items.find((item) => item.id === selectedId);
  const onDelete = useCallback(
    (id: string) => {
      actions.remove(id);
      setSelectedId((current) => (current === id ? undefined : current));
    },
    [actions],
  );

  if (snap.loading && !project) {
    return (
      <section className="video-editor" aria-label={t("video.editor.label")} aria-busy="true">
        <p className="video-muted">{t("video.loading")}</p>
      </section>
    );
  }
  if (!project) {
    return (
      <section className="video-editor" aria-label={t("video.editor.label")}>
        <Banner tone="error" actions={<Button onClick={() => void store.load()}>{t("video.retry")}</Button>}>
          {t("video.loadFailed", { error: errorText(snap.loadError) })}
        </Banner>
      </section>
    );
  }

  const manifestTitle = snap.state?.manifest?.title;
  const title = (typeof manifestTitle === "string" && manifestTitle) || projectTitle(project) || path;
  const scene = isObject(snap.state?.remotion) ? snap.state.remotion : undefined;
  // Undo and redo would read the stored project over the user's unsaved one.
  const held = snap.conflict !== undefined;
  const panel = (name: Tab) => {
    if (name === "timeline") {
      return (
        <TimelineTab view={view} actions={actions} busy={snap.busy} tools={tools} onTools={setTools} selected={selected}
          playheadMs={playheadMs} onSelect={setSelectedId} onPlayhead={setPlayheadMs} onDelete={onDelete} />
      );
    }
    if (name === "subtitles") {
      return (
        <SubtitlesPanel
          items={view.items}
          assets={view.assets}
          playheadMs={playheadMs}
          busy={snap.busy}
          transcribed={transcribed}
          onTranscribe={async (clipId) => {
            setTranscribed(undefined);
            const count = await actions.transcribe(clipId);
            if (count !== undefined) setTranscribed(t("video.subtitles.transcribed", { count }));
          }}
          onAdd={() => actions.addSubtitle(playheadMs, t("video.subtitles.newText"))}
          onText={actions.setText}
          onDelete={onDelete}
          onSeek={setPlayheadMs}
          draftScope={path}
        />
      );
    }
    if (name === "scene") {
      const version = snap.state?.remotionVersion;
      return (
        <ScenePanel scene={scene} version={typeof version === "string" ? version : undefined} busy={snap.busy}
          onSave={actions.saveScene} onReload={actions.reloadScene} />
      );
    }
    return <RenderPanel path={path} beforeRender={() => store.settled()} />;
  };

  return (
    <section className="video-editor" aria-label={t("video.editor.label")} aria-busy={snap.busy || undefined} onKeyDown={stepKeys(store, snap)}>
      <header className="video-editor__head">
        <div>
          <h2 className="video-editor__title">{title}</h2>
          <p className="video-muted video-editor__path">{path}</p>
        </div>
        <div className="video-editor__actions">
          <span role="status" className="video-editor__save">
            {saveText(snap.saveStatus)}
          </span>
          <Button onClick={() => void store.undo()} disabled={held || (!snap.canUndo && snap.saveStatus !== "saving")} busy={snap.busy}>
            {t("video.undo")}
          </Button>
          <Button onClick={() => void store.redo()} disabled={held || !snap.canRedo} busy={snap.busy}>
            {t("video.redo")}
          </Button>
        </div>
      </header>
      {snap.conflict ? (
        <ConflictView
          conflict={snap.conflict}
          busy={snap.saveStatus === "saving"}
          onKeepMine={() => store.keepMine()}
          onTakeTheirs={() => void store.takeTheirs()}
          onMerge={() => store.mergeByHand()}
          mergingHint={t("video.conflict.mergingHint")}
        />
      ) : null}
      {snap.actionError ? (
        <Banner tone="error" onDismiss={() => store.dismissError()}>
          {errorText(snap.actionError)}
        </Banner>
      ) : null}
      <Tabs
        className="video-tabs"
        label={t("video.tabs")}
        value={tab}
        onChange={(next) => setTab(next as Tab)}
        tabs={tabs.map((name) => ({ id: name, label: t(tabKey[name]), content: panel(name) }))}
      />
    </section>
  );
}
