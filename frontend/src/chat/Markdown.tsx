import { memo, startTransition, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { openExternal } from "../ipc/chat";
import { errorText } from "../ui";
import { BlockSplitter, hasFencedCode, highlighterVersion, onHighlighterLoaded, renderMarkdown } from "./markdown";

// One observer for every piece waiting to be drawn: a long answer has hundreds of them,
// mounted at once when it ends, and an observer each makes that frame longer.
const waiting = new Map<Element, () => void>();
let nearView: IntersectionObserver | undefined;
function whenNearView(element: Element, show: () => void): () => void {
  nearView ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        const run = entry.isIntersecting ? waiting.get(entry.target) : undefined;
        if (!run) continue;
        waiting.delete(entry.target);
        nearView!.unobserve(entry.target);
        run();
      }
    },
    { rootMargin: "1200px 0px" },
  );
  waiting.set(element, show);
  nearView.observe(element);
  return () => {
    waiting.delete(element);
    nearView?.unobserve(element);
  };
}

function lineCount(text: string): number {
  let lines = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}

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
    // Pieces scrolled into view are drawn as a transition: React may split that work
    // across tasks, so a sudden jump to the middle of a long answer stays responsive.
    return whenNearView(element, () => startTransition(() => setSeen(true)));
  }, [seen, eager]);
  const visible = seen || eager;
  // A piece with code is drawn again once the highlighter is there.
  const highlighted = useSyncExternalStore(onHighlighterLoaded, highlighterVersion);
  const redraw = hasFencedCode(source) ? highlighted : 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const html = useMemo(() => (visible ? renderMarkdown(source) : ""), [visible, source, redraw]);
  if (!visible) {
    const lines = Math.max(1, Math.ceil(source.length / 90) + lineCount(source));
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
    openExternal(href).catch((error: unknown) => onError?.(errorText(error)));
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
