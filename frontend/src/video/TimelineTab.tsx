import { t } from "../i18n";
import { Button, SelectField } from "../ui";
import type { EditorActions, ProjectView } from "./editorActions";
import { Inspector, Library, Markers } from "./Panels";
import { canSplitAt, type Item, type TrackKind } from "./project";
import { Timeline, trackKindKey } from "./Timeline";

const kNewTrackKinds: TrackKind[] = ["video", "audio", "subtitle", "text"];

// What the timeline tab's toolbar holds; kept by the editor, since a tab left and
// opened again is drawn anew.
export interface TimelineTools {
  pxPerSecond: number;
  newTrackKind: TrackKind;
}

// The timeline tab: zoom and a new track, the timeline itself, and beside it the media
// library, the selected clip's inspector and the markers.
export function TimelineTab({ view, actions, busy, tools, onTools, selected, playheadMs, onSelect, onPlayhead, onDelete }: {
  view: ProjectView;
  actions: EditorActions;
  busy: boolean;
  tools: TimelineTools;
  onTools: (tools: TimelineTools) => void;
  selected: Item | undefined;
  playheadMs: number;
  onSelect: (id: string | undefined) => void;
  onPlayhead: (ms: number) => void;
  onDelete: (id: string) => void;
}) {
  const { pxPerSecond, newTrackKind } = tools;
  const { tracks, items, assets, markers, fps, emptyTracks } = view;
  return (
    <div className="video-timeline-layout">
      <div className="video-toolbar">
        <label className="video-toolbar__zoom">
          {t("video.zoom")}
          <input type="range" min={10} max={400} step={10} value={pxPerSecond} onChange={(event) => onTools({ ...tools, pxPerSecond: Number(event.target.value) })} />
        </label>
        <SelectField
          label={t("video.track.newKind")}
          value={newTrackKind}
          onChange={(event) => onTools({ ...tools, newTrackKind: event.target.value as TrackKind })}
          choices={kNewTrackKinds.map((kind) => ({ value: kind, label: t(trackKindKey[kind]) }))}
        />
        <Button onClick={() => actions.addTrack(newTrackKind)}>{t("video.track.add")}</Button>
      </div>
      <Timeline
        tracks={tracks}
        items={items}
        assets={assets}
        markers={markers}
        fps={fps}
        pxPerSecond={pxPerSecond}
        playheadMs={playheadMs}
        selectedId={selected?.id}
        onSelect={onSelect}
        onPlayhead={onPlayhead}
        onMove={actions.move}
        onTrim={actions.trim}
        onDelete={onDelete}
        onDeleteTrack={actions.deleteTrack}
        emptyTracks={emptyTracks}
      />
      <div className="video-timeline-main">
        <Library
          busy={busy}
          onAdd={(asset) => {
            const added = actions.addClip(asset);
            if (added) onSelect(added);
          }}
        />
        <Inspector
          item={selected}
          assets={assets}
          tracks={tracks}
          playheadMs={playheadMs}
          canSplit={selected ? canSplitAt(selected, playheadMs) : false}
          onTiming={(timing) => selected && actions.setTiming(selected.id, timing)}
          onTrack={(trackId) => selected && actions.move(selected.id, selected.fromMs, trackId)}
          onSplit={() => selected && actions.split(selected.id, playheadMs)}
          onDelete={() => selected && onDelete(selected.id)}
        />
        <Markers
          markers={markers}
          fps={fps}
          busy={busy}
          onAdd={(label) => void actions.addMarker(Math.round((playheadMs / 1000) * fps), label)}
          onRename={(id, label) => void actions.renameMarker(id, label)}
          onDelete={(id) => void actions.deleteMarker(id)}
        />
      </div>
    </div>
  );
}
