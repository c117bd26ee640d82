import { useMemo, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { t, type MessageKey } from "../i18n";
import { IconButton } from "../ui";
import { RemoveIcon } from "../ui/icons";
import { formatMs, type Asset, type Item, type Marker, type Track } from "./project";
import { Clip } from "./TimelineClip";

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
