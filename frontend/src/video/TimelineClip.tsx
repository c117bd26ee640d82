import { memo, useCallback, useRef, type KeyboardEvent, type PointerEvent } from "react";
import { t } from "../i18n";
import { Button } from "../ui";
import { formatMs } from "./project";

// A press that travels less than this is a click, not a drag.
const kDragThreshold = 3;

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

export const Clip = memo(function Clip(props: ClipProps) {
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
