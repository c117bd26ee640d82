import { memo, startTransition, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { openExternal } from "../ipc/chat";
import { BlockSplitter, hasFencedCode, highlighterVersion, onHighlighterLoaded, renderMarkdown } from "./markdown";

// A finished piece is rendered when it comes near the view and stays rendered after; until
// then it holds its estimated height. So a long answer streaming in costs, each frame, only
// its tail and what the user can see.
const LazyPiece = memo(function LazyPiece({ source, eager }: { source: string; eager: boolean }) {
  const ref = useRef<HTMLDivElement>(null);
  const [seen, setSeen] = useState(eager);
  useEffect(() => {
    if (seen || eager) return;
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") {
      setSeen(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => {
        // Pieces scrolled into view are drawn as a transition: React may split that work
        // across tasks, so a sudden jump to the middle of a long answer stays responsive.
        if (entries.some((entry) => entry.isIntersecting)) startTransition(() => setSeen(true));
      },
      { rootMargin: "1200px 0px" },
    );
    observer.observe(element);
    return () => observer.disconnect();
  }, [seen, eager]);
  const visible = seen || eager;
  // A piece with code is drawn again once the highlighter is there.
  const highlighted = useSyncExternalStore(onHighlighterLoaded, highlighterVersion);
  const redraw = hasFencedCode(source) ? highlighted : 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const html = useMemo(() => (visible ? renderMarkdown(source) : ""), [visible, source, redraw]);
  if (!visible) {
    const lines = Math.max(1, Math.ceil(source.length / 90) + (source.match(/\n/g)?.length ?? 0));
    return <div ref={ref} className="md-piece md-pending" style={{ height: lines * 22 }} />;
  }
  return <div ref={ref} className="md-piece" dangerouslySetInnerHTML={{ __html: html }} />;
});

// Every link of model output opens through the system opener; nothing navigates the window.
export function onMarkdownClick(event: MouseEvent<HTMLElement>, onError?: (message: string) => void): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute("href");
  if (href && anchor.hasAttribute("data-external-link")) {
    openExternal(href).catch((error: unknown) => onError?.(error instanceof Error ? error.message : String(error)));
  }
}

// New text shown per frame at most while an answer streams: one arriving faster than this
// catches up over the next frames instead of making one frame long.
const kFrameBudget = 192 * 1024;

// Markdown that may still be growing: finished pieces render once, the tail every frame.
// A `complete` text (the answer ended, or a stored message) is shown whole at once: its
// end is what the user waits for, and the pieces out of view cost only a placeholder.
// Where frames are slow (the window, after a fast stream) catching up by the budget would
// take several of them.
export function Markdown({ source, complete = false, onError }: { source: string; complete?: boolean; onError?: (message: string) => void }) {
  const splitter = useRef<BlockSplitter | null>(null);
  if (!splitter.current) splitter.current = new BlockSplitter();
  const shown = useRef(complete || source.length <= 2 * kFrameBudget ? source.length : kFrameBudget);
  const [, advance] = useState(0);
  const length = complete
    ? source.length
    : Math.min(source.length, Math.max(shown.current, Math.min(source.length, shown.current + kFrameBudget)));
  const visible = length === source.length ? source : source.slice(0, length);
  const { done, tail } = useMemo(() => splitter.current!.feed(visible), [visible]);
  useEffect(() => {
    shown.current = length;
    if (length >= source.length) return;
    const frame = requestAnimationFrame(() => advance((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [length, source.length]);
  return (
    <div
      className="md"
      data-user-content
      onClick={(event) => onMarkdownClick(event, onError)}
      onAuxClick={(event) => onMarkdownClick(event, onError)}
    >
      {done.map((piece, index) => (
        <LazyPiece key={index} source={piece} eager={index === done.length - 1} />
      ))}
      {tail ? <LazyPiece key={`tail-${done.length}`} source={tail} eager /> : null}
    </div>
  );
}
