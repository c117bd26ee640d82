import { memo, useCallback, useMemo, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { t, type MessageKey } from "../i18n";
import { Button, IconButton } from "../ui";
import { RemoveIcon } from "../ui/icons";
import { formatMs, type Asset, type Item, type Marker, type Track } from "./project";

export interface TimelineProps {
  tracks: Track[];
  items: Item[];
  assets: Map<string, Asset>;
  markers: Marker[];
  fps: number;
  pxPerSecond: number;
  playheadMs: number;
  selectedId: string | undefined;
  onSelect(id: string | undefined): void;
  onPlayhead(ms: number): void;
  onMove(id: string, fromMs: number): void;
  onTrim(id: string, edge: "start" | "end", deltaMs: number): void;
  onDelete(id: string): void;
  onDeleteTrack(trackId: string): void;
  emptyTracks: Set<string>;
}

const kHeaderWidth = 112;

export const trackKindKey: Record<Track["kind"], MessageKey> = {
  video: "video.track.kind.video",
  audio: "video.track.kind.audio",
  subtitle: "video.track.kind.subtitle",
  text: "video.track.kind.text",
  motion: "video.track.kind.motion",
};
// A press that travels less than this is a click, not a drag.
const kDragThreshold = 3;

export function itemLabel(item: Item, assets: Map<string, Asset>): string {
  if (item.type === "subtitle" || item.type === "text") return item.text?.trim() || t(item.type === "subtitle" ? "video.clip.subtitle" : "video.clip.text");
  if (item.type === "motion") return t("video.clip.motion");
  const asset = item.assetId ? assets.get(item.assetId) : undefined;
  return asset?.title ?? item.assetId ?? t("video.clip.media");
}

// The timeline: a ruler that sets the playhead, the markers, and one lane per track with
// its clips. A clip is dragged to move it and by its edges to trim it; while the pointer
// moves only the dragged element changes on screen, and the edit is made once on
// release, so a long timeline follows the pointer at the screen's rate.
export function Timeline(props: TimelineProps) {
  const { tracks, items, pxPerSecond, playheadMs, fps } = props;
  const scale = pxPerSecond / 1000;
  const endMs = useMemo(() => items.reduce((end, item) => Math.max(end, item.fromMs + item.durationMs), 0), [items]);
  const lengthMs = Math.max(endMs + 10_000, 30_000);
  const width = Math.ceil(lengthMs * scale);
  const rulerRef = useRef<HTMLDivElement>(null);

  const byTrack = useMemo(() => {
    const map = new Map<string, Item[]>();
    for (const item of items) {
      const list = map.get(item.trackId) ?? [];
      list.push(item);
      map.set(item.trackId, list);
    }
    return map;
  }, [items]);

  const tickEvery = pxPerSecond >= 60 ? 1 : pxPerSecond >= 20 ? 5 : 10;
  const ticks = useMemo(() => {
    const list: number[] = [];
    for (let s = 0; s * 1000 <= lengthMs; s += tickEvery) list.push(s);
    return list;
  }, [lengthMs, tickEvery]);

  const playheadFromPointer = (event: PointerEvent<HTMLDivElement>) => {
    const box = rulerRef.current?.getBoundingClientRect();
    if (!box) return;
    props.onPlayhead(Math.max(0, Math.min(lengthMs, (event.clientX - box.left) / scale)));
  };

  const onRulerKey = (event: KeyboardEvent<HTMLDivElement>) => {
    const step = event.shiftKey ? 1000 : 100;
    if (event.key === "ArrowLeft") props.onPlayhead(Math.max(0, playheadMs - step));
    else if (event.key === "ArrowRight") props.onPlayhead(Math.min(lengthMs, playheadMs + step));
    else if (event.key === "Home") props.onPlayhead(0);
    else if (event.key === "End") props.onPlayhead(endMs);
    else return;
    event.preventDefault();
  };

  return (
    <div className="video-timeline" role="group" aria-label={t("video.timeline.label")}>
      <div className="video-timeline__scroll">
        <div className="video-timeline__canvas" style={{ width: width + kHeaderWidth }}>
          <div className="video-timeline__ruler-row">
            <div className="video-timeline__corner">{formatMs(playheadMs)}</div>
            <div
              ref={rulerRef}
              className="video-timeline__ruler"
              style={{ width }}
              role="slider"
              tabIndex={0}
              aria-label={t("video.timeline.playhead")}
              aria-valuemin={0}
              aria-valuemax={Math.round(lengthMs)}
              aria-valuenow={Math.round(playheadMs)}
              aria-valuetext={formatMs(playheadMs)}
              onPointerDown={(event) => {
                event.currentTarget.setPointerCapture(event.pointerId);
                playheadFromPointer(event);
              }}
              onPointerMove={(event) => {
                if (event.currentTarget.hasPointerCapture(event.pointerId)) playheadFromPointer(event);
              }}
              onKeyDown={onRulerKey}
            >
              {ticks.map((s) => (
                <span key={s} className="video-timeline__tick" style={{ left: s * pxPerSecond }} aria-hidden="true">
                  {formatMs(s * 1000).replace(/\.\d$/, "")}
                </span>
              ))}
              {props.markers.map((marker) => (
                <span
                  key={marker.id}
                  className="video-timeline__marker"
                  style={{ left: (marker.frame / fps) * pxPerSecond, borderColor: safeColour(marker.color) }}
                  title={marker.label}
                  aria-hidden="true"
                />
              ))}
            </div>
          </div>
          {tracks.map((track) => (
            <div className="video-timeline__track" key={track.id}>
              <div className="video-timeline__track-head">
                <span className="video-timeline__track-name">{track.id}</span>
                <span className="video-timeline__track-kind">{t(trackKindKey[track.kind])}</span>
                {props.emptyTracks.has(track.id) && track.kind !== "motion" ? (
                  <IconButton
                    className="video-timeline__track-delete"
                    size="small"
                    icon={RemoveIcon}
                    label={t("video.track.delete", { track: track.id })}
                    onClick={() => props.onDeleteTrack(track.id)}
                  />
                ) : null}
              </div>
              <div className="video-timeline__lane" style={{ width }} role="list" aria-label={t("video.track.lane", { track: track.id })}>
                {(byTrack.get(track.id) ?? []).map((item) => (
                  <Clip
                    key={item.id}
                    id={item.id}
                    kind={item.type}
                    fromMs={item.fromMs}
                    durationMs={item.durationMs}
                    label={itemLabel(item, props.assets)}
                    scale={scale}
                    selected={item.id === props.selectedId}
                    onSelect={props.onSelect}
                    onMove={props.onMove}
                    onTrim={props.onTrim}
                    onDelete={props.onDelete}
                  />
                ))}
              </div>
            </div>
          ))}
          <div className="video-timeline__playhead" style={{ left: kHeaderWidth + playheadMs * scale }} aria-hidden="true" />
        </div>
      </div>
    </div>
  );
}

// A marker's colour only when it is a plain hex colour: the project is written by others.
function safeColour(colour: string): string {
  return /^#[0-9a-fA-F]{3,8}$/.test(colour) ? colour : "var(--color-info)";
}

interface ClipProps {
  id: string;
  kind: string;
  fromMs: number;
  durationMs: number;
  label: string;
  scale: number;
  selected: boolean;
  onSelect(id: string): void;
  onMove(id: string, fromMs: number): void;
  onTrim(id: string, edge: "start" | "end", deltaMs: number): void;
  onDelete(id: string): void;
}

type Drag = { mode: "move" | "start" | "end"; x: number; moved: boolean; pointer: number };

const Clip = memo(function Clip(props: ClipProps) {
  const { id, fromMs, durationMs, scale } = props;
  const drag = useRef<Drag | undefined>(undefined);
  const element = useRef<HTMLDivElement>(null);
  const left = fromMs * scale;
  const width = Math.max(4, durationMs * scale);

  // Motion layers are made from the scene and rebuilt from it on every save: they are
  // shown and selected here, and changed in the scene.
  const fixed = props.kind === "motion";

  const begin = useCallback((event: PointerEvent<HTMLElement>, mode: Drag["mode"]) => {
    if (event.button !== 0) return;
    if (fixed) {
      event.stopPropagation();
      props.onSelect(id);
      return;
    }
    event.stopPropagation();
    element.current?.setPointerCapture(event.pointerId);
    drag.current = { mode, x: event.clientX, moved: false, pointer: event.pointerId };
  }, [fixed, id, props]);

  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    const state = drag.current;
    const node = element.current;
    if (!state || !node || state.pointer !== event.pointerId) return;
    const dx = event.clientX - state.x;
    if (!state.moved && Math.abs(dx) < kDragThreshold) return;
    state.moved = true;
    node.classList.add("is-dragging");
    // Only this element changes while the pointer moves; the edit waits for the release.
    if (state.mode === "move") node.style.transform = `translateX(${Math.max(-left, dx)}px)`;
    else if (state.mode === "end") node.style.width = `${Math.max(4, width + dx)}px`;
    else {
      const shift = Math.min(Math.max(dx, -left), width - 4);
      node.style.transform = `translateX(${shift}px)`;
      node.style.width = `${width - shift}px`;
    }
  };

  const finish = (event: PointerEvent<HTMLDivElement>, commit: boolean) => {
    const state = drag.current;
    const node = element.current;
    if (!state || state.pointer !== event.pointerId) return;
    drag.current = undefined;
    if (node) {
      node.classList.remove("is-dragging");
      node.style.transform = "";
      node.style.width = `${width}px`;
    }
    if (!state.moved) {
      if (commit) props.onSelect(id);
      return;
    }
    if (!commit) return;
    const deltaMs = (event.clientX - state.x) / scale;
    if (state.mode === "move") props.onMove(id, Math.max(0, fromMs + deltaMs));
    else props.onTrim(id, state.mode, deltaMs);
  };

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    const step = event.shiftKey ? 1000 : 100;
    if (fixed && event.key !== "Enter" && event.key !== " ") return;
    if (event.key === "ArrowLeft") props.onMove(id, Math.max(0, fromMs - step));
    else if (event.key === "ArrowRight") props.onMove(id, fromMs + step);
    else if (event.key === "Delete" || event.key === "Backspace") props.onDelete(id);
    else if (event.key === "Enter" || event.key === " ") props.onSelect(id);
    else return;
    event.preventDefault();
  };

  return (
    <div
      ref={element}
      role="listitem"
      data-item={id}
      className={`video-clip video-clip--${props.kind}${props.selected ? " is-selected" : ""}`}
      style={{ left, width }}
      onPointerDown={(event) => begin(event, "move")}
      onPointerMove={onPointerMove}
      onPointerUp={(event) => finish(event, true)}
      onPointerCancel={(event) => finish(event, false)}
    >
      <span className="video-clip__handle video-clip__handle--start" aria-hidden="true" onPointerDown={(event) => begin(event, "start")} />
      <Button
        variant="row"
        className="video-clip__body"
        aria-pressed={props.selected}
        aria-label={t("video.clip.label", { name: props.label, start: formatMs(fromMs), end: formatMs(fromMs + durationMs) })}
        onKeyDown={onKeyDown}
        onClick={(event) => {
          // A pointer press selects on release; this is the keyboard's and the screen reader's road.
          if (event.detail === 0) props.onSelect(id);
        }}
      >
        {props.label}
      </Button>
      <span className="video-clip__handle video-clip__handle--end" aria-hidden="true" onPointerDown={(event) => begin(event, "end")} />
    </div>
  );
});
