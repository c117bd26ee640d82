import { useCallback, useEffect, useMemo, useState } from "react";
import { t } from "../i18n";
import * as video from "../ipc/video";
import { ConflictView } from "../ui/ConflictView";
import { Banner, Button, SelectField, Tabs, errorText } from "../ui";
import { EditorStore, useEditor } from "./editorStore";
import { Inspector, Library, Markers } from "./Panels";
import { RenderPanel } from "./RenderPanel";
import { ScenePanel } from "./ScenePanel";
import { SubtitlesPanel } from "./SubtitlesPanel";
import { Timeline, trackKindKey } from "./Timeline";
import {
  addLibraryClip,
  addSubtitle,
  addTrack,
  assetsOf,
  canSplitAt,
  deleteItem,
  deleteTrack,
  fpsOf,
  isObject,
  itemsOf,
  markersOf,
  moveItem,
  projectTitle,
  setItemText,
  setItemTiming,
  splitItem,
  tracksOf,
  trimItem,
  type TrackKind,
} from "./project";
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

function Editor({ path }: { path: string }) {
  const store = useMemo(() => new EditorStore(path), [path]);
  useEffect(() => {
    void store.load();
  }, [store]);
  const snap = useEditor(store);
  const [tab, setTab] = useState<Tab>("timeline");
  const [selectedId, setSelectedId] = useState<string | undefined>();
  const [playheadMs, setPlayheadMs] = useState(0);
  const [pxPerSecond, setPxPerSecond] = useState(60);
  const [newTrackKind, setNewTrackKind] = useState<TrackKind>("video");
  const [transcribed, setTranscribed] = useState<string | undefined>();

  const project = snap.project;
  const tracks = useMemo(() => (project ? tracksOf(project) : []), [project]);
  const items = useMemo(() => (project ? itemsOf(project) : []), [project]);
  const assets = useMemo(() => (project ? assetsOf(project) : new Map()), [project]);
  const markers = useMemo(() => (project ? markersOf(project) : []), [project]);
  const fps = project ? fpsOf(project) : 30;
  const emptyTracks = useMemo(() => {
    const used = new Set(items.map((item) => item.trackId));
    return new Set(tracks.filter((track) => !used.has(track.id)).map((track) => track.id));
  }, [items, tracks]);
  const selected = items.find((item) => item.id === selectedId);

  const onMove = useCallback((id: string, fromMs: number) => store.edit((p) => moveItem(p, id, fromMs)), [store]);
  const onTrim = useCallback((id: string, edge: "start" | "end", delta: number) => store.edit((p) => trimItem(p, id, edge, delta)), [store]);
  const onDelete = useCallback(
    (id: string) => {
      store.edit((p) => deleteItem(p, id));
      setSelectedId((current) => (current === id ? undefined : current));
    },
    [store],
  );
  const onSelect = useCallback((id: string | undefined) => setSelectedId(id), []);

  const split = () => {
    if (!selected) return;
    store.edit((p) => splitItem(p, selected.id, playheadMs).project);
  };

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
  const sceneVersion = typeof snap.state?.remotionVersion === "string" ? snap.state.remotionVersion : undefined;
  const saveText = {
    idle: "",
    saving: t("video.save.saving"),
    saved: t("video.save.saved"),
    failed: t("video.save.failed"),
    conflict: t("video.save.conflict"),
    took: t("manuscripts.conflict.tookTheirs"),
  }[snap.saveStatus];
  // Undo and redo would read the stored project over the user's unsaved one.
  const held = snap.conflict !== undefined;

  return (
    <section
      className="video-editor"
      aria-label={t("video.editor.label")}
      aria-busy={snap.busy || undefined}
      onKeyDown={(event) => {
        // Ctrl+Z and Ctrl+Shift+Z (or Ctrl+Y) step the project, but not inside a text
        // field, where they belong to the field's own text.
        const target = event.target as HTMLElement;
        if (!(event.ctrlKey || event.metaKey) || target.closest("input, textarea, select, [contenteditable]")) return;
        const key = event.key.toLowerCase();
        if (key === "z" && !event.shiftKey && snap.canUndo) void store.undo();
        else if (((key === "z" && event.shiftKey) || key === "y") && snap.canRedo) void store.redo();
        else return;
        event.preventDefault();
      }}
    >
      <header className="video-editor__head">
        <div>
          <h2 className="video-editor__title">{title}</h2>
          <p className="video-muted video-editor__path">{path}</p>
        </div>
        <div className="video-editor__actions">
          <span role="status" className="video-editor__save">
            {saveText}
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
        tabs={tabs.map((name) => ({
          id: name,
          label: t(tabKey[name]),
          content: (
            <>
              {name === "timeline" ? (
                <div className="video-timeline-layout">
                  <div className="video-toolbar">
                    <label className="video-toolbar__zoom">
                      {t("video.zoom")}
                      <input type="range" min={10} max={400} step={10} value={pxPerSecond} onChange={(event) => setPxPerSecond(Number(event.target.value))} />
                    </label>
                    <SelectField
                      label={t("video.track.newKind")}
                      value={newTrackKind}
                      onChange={(event) => setNewTrackKind(event.target.value as TrackKind)}
                      choices={(["video", "audio", "subtitle", "text"] as TrackKind[]).map((kind) => ({ value: kind, label: t(trackKindKey[kind]) }))}
                    />
                    <Button onClick={() => store.edit((p) => addTrack(p, newTrackKind).project)}>{t("video.track.add")}</Button>
                  </div>
                  <Timeline
                    tracks={tracks}
                    items={items}
                    assets={assets}
                    markers={markers}
                    fps={fps}
                    pxPerSecond={pxPerSecond}
                    playheadMs={playheadMs}
                    selectedId={selectedId}
                    onSelect={onSelect}
                    onPlayhead={setPlayheadMs}
                    onMove={onMove}
                    onTrim={onTrim}
                    onDelete={onDelete}
                    onDeleteTrack={(trackId) => store.edit((p) => deleteTrack(p, trackId))}
                    emptyTracks={emptyTracks}
                  />
                  <div className="video-timeline-main">
                    <Library
                      busy={snap.busy}
                      onAdd={(asset) => {
                        let added: string | undefined;
                        store.edit((p) => {
                          const result = addLibraryClip(p, asset);
                          added = result.itemId;
                          return result.project;
                        });
                        if (added) setSelectedId(added);
                      }}
                    />
                    <Inspector
                      item={selected}
                      assets={assets}
                      tracks={tracks}
                      playheadMs={playheadMs}
                      canSplit={selected ? canSplitAt(selected, playheadMs) : false}
                      onTiming={(timing) => selected && store.edit((p) => setItemTiming(p, selected.id, timing))}
                      onTrack={(trackId) => selected && store.edit((p) => moveItem(p, selected.id, selected.fromMs, trackId))}
                      onSplit={split}
                      onDelete={() => selected && onDelete(selected.id)}
                    />
                    <Markers
                      markers={markers}
                      fps={fps}
                      busy={snap.busy}
                      onAdd={(label) => void store.run(() => video.addMarker(path, { frame: Math.round((playheadMs / 1000) * fps), ...(label ? { label } : {}) }))}
                      onRename={(id, label) => void store.run(() => video.updateMarker(path, id, { label }))}
                      onDelete={(id) => void store.run(() => video.deleteMarker(path, id))}
                    />
                  </div>
                </div>
              ) : null}
              {name === "subtitles" ? (
                <SubtitlesPanel
                  items={items}
                  assets={assets}
                  playheadMs={playheadMs}
                  busy={snap.busy}
                  transcribed={transcribed}
                  onTranscribe={async (clipId) => {
                    setTranscribed(undefined);
                    const answer = await store.run(() => video.transcribeSubtitles(path, clipId));
                    if (answer) setTranscribed(t("video.subtitles.transcribed", { count: answer.subtitleCount }));
                  }}
                  onAdd={() => store.edit((p) => addSubtitle(p, playheadMs, t("video.subtitles.newText")).project)}
                  onText={(id, value) => store.edit((p) => setItemText(p, id, value))}
                  onDelete={onDelete}
                  onSeek={setPlayheadMs}
                />
              ) : null}
              {name === "scene" ? <ScenePanel scene={scene} busy={snap.busy} onSave={(patch) => store.changeState(() => video.saveScene(path, patch, sceneVersion))} /> : null}
              {name === "render" ? <RenderPanel path={path} beforeRender={() => store.settled()} /> : null}
            </>
          ),
        }))}
      />
    </section>
  );
}
