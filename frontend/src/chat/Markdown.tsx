import { memo, startTransition, useEffect, useMemo, useRef, useState, useSyncExternalStore, type MouseEvent } from "react";
import { openExternal } from "../ipc/chat";
import type { Failure } from "../ui";
import type { StreamedText } from "./blocks";
import { BlockSplitter, hasFencedCode, highlighterVersion, onHighlighterLoaded, renderMarkdown, setPieceSource } from "./markdown";

// One observer for every piece: a long answer has hundreds of them, mounted at once when it
// ends, and an observer each makes that frame longer. The transcript's scrolling clips the
// margin, so a piece in it is near while any of it shows: drawing the pieces a screen
// above and below as well made a long answer's stream cost the page more than it saved.
type Near = (near: boolean, height: number) => void;
const watched = new Map<Element, Near>();
let nearView: IntersectionObserver | undefined;
function watchNearView(element: Element, change: Near): () => void {
  nearView ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) watched.get(entry.target)?.(entry.isIntersecting, entry.boundingClientRect.height);
    },
    { rootMargin: "1200px 0px" },
  );
  watched.set(element, change);
  nearView.observe(element);
  return () => {
    watched.delete(element);
    nearView?.unobserve(element);
  };
}

function lineCount(text: string): number {
  let lines = 0;
  for (let at = text.indexOf("\n"); at >= 0; at = text.indexOf("\n", at + 1)) lines += 1;
  return lines;
}

// A finished piece is drawn while it is near the view and let go again once it is far
// from it, keeping the height it was drawn at: a long answer costs the page its text and
// what the user can see, not the elements, layout and HTML of every piece of it. While it
// streams, each frame renders only its tail. A piece is where it starts and ends in the
// text, read from `text` only to draw it, so the answer's text is held once.
const LazyPiece = memo(function LazyPiece({
  text,
  start,
  end,
  eager,
}: {
  text: { readonly current: string };
  start: number;
  end: number;
  eager: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(eager);
  // The height the piece had when it was last drawn, held by its placeholder, and where it
  // ended then: a piece joined with the ones after it since is as long as they are together.
  const drawn = useRef({ end, height: 0 });
  const range = useRef(end);
  range.current = end;
  useEffect(() => {
    if (eager) return;
    const element = ref.current;
    if (!element || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    return watchNearView(element, (isNear, height) => {
      if (isNear) {
        // Pieces scrolled into view are drawn as a transition: React may split that work
        // across tasks, so a sudden jump to the middle of a long answer stays responsive.
        startTransition(() => setNear(true));
      } else {
        if (height > 0) drawn.current = { end: range.current, height };
        setNear(false);
      }
    });
  }, [eager]);
  const visible = near || eager;
  useEffect(() => {
    const element = ref.current;
    return element ? setPieceSource(element, () => text.current.slice(start, end)) : undefined;
  }, [text, start, end]);
  const { fenced, estimate } = useMemo(() => {
    const source = text.current.slice(start, end);
    return { fenced: hasFencedCode(source), estimate: Math.max(1, Math.ceil(source.length / 90) + lineCount(source)) * 22 };
  }, [text, start, end]);
  // A piece with code is drawn again once the highlighter is there.
  const highlighted = useSyncExternalStore(onHighlighterLoaded, highlighterVersion);
  const redraw = fenced ? highlighted : 0;
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const html = useMemo(() => (visible ? renderMarkdown(text.current.slice(start, end)) : ""), [visible, text, start, end, redraw]);
  const drawnHeight = drawn.current.end === end ? drawn.current.height : 0;
  if (!visible) return <div ref={ref} className="md-piece md-pending" style={{ height: drawnHeight || estimate }} />;
  return <div ref={ref} className="md-piece" dangerouslySetInnerHTML={{ __html: html }} />;
});

// Every link of model output opens through the system opener; nothing navigates the window.
export function onMarkdownClick(event: MouseEvent<HTMLElement>, onError?: (failure: Failure) => void): void {
  const target = event.target as Element | null;
  const anchor = target?.closest?.("a");
  if (!anchor) return;
  event.preventDefault();
  const href = anchor.getAttribute("href");
  if (href && anchor.hasAttribute("data-external-link")) {
    openExternal(href).catch((error: unknown) => onError?.({ reason: error }));
  }
}

// New text shown per frame at most while an answer streams: one arriving faster than this
// catches up over the next frames instead of making one frame long.
const kFrameBudget = 192 * 1024;

// Markdown that may still be growing: finished pieces render once, the tail every frame.
// A `complete` text (the answer ended, or a stored message) is shown whole at once: its
// end is what the user waits for, and the pieces out of view cost only a placeholder.
// Where frames are slow (the window, after a fast stream) catching up by the budget would
// take several of them. A streaming answer comes as its `stream`, already cut: a delta
// then draws the tail without reading the whole text.
export function Markdown({
  source,
  stream,
  complete = false,
  onError,
}: {
  source: string;
  stream?: StreamedText;
  complete?: boolean;
  onError?: (failure: Failure) => void;
}) {
  // React keeps the props of a component's render before its last one, and of those above
  // it, until it renders again. An ended answer's pieces are read from its whole text, so
  // it renders once more: the streamed copies of its pieces the last renders held go.
  const [, settle] = useState(false);
  const ended = complete && stream !== undefined;
  useEffect(() => {
    if (ended) settle(true);
  }, [ended]);
  return (
    <div
      className="md"
      data-user-content
      onClick={(event) => onMarkdownClick(event, onError)}
      onAuxClick={(event) => onMarkdownClick(event, onError)}
    >
      {stream ? <StreamedPieces stream={stream} /> : <SourcePieces source={source} complete={complete} />}
    </div>
  );
}

function SourcePieces({ source, complete }: { source: string; complete: boolean }) {
  const splitter = useRef<BlockSplitter | null>(null);
  if (!splitter.current) splitter.current = new BlockSplitter();
  const shown = useRef(complete || source.length <= 2 * kFrameBudget ? source.length : kFrameBudget);
  const [, advance] = useState(0);
  const length = complete
    ? source.length
    : Math.min(source.length, Math.max(shown.current, Math.min(source.length, shown.current + kFrameBudget)));
  const visible = length === source.length ? source : source.slice(0, length);
  // What the pieces are read from, as it stands in this render.
  const text = useRef(visible);
  text.current = visible;
  const { ends, tailStart, generation } = useMemo(() => splitter.current!.cut(visible), [visible]);
  useEffect(() => {
    shown.current = length;
    if (length >= source.length) return;
    const frame = requestAnimationFrame(() => advance((n) => n + 1));
    return () => cancelAnimationFrame(frame);
  }, [length, source.length]);
  return (
    <>
      {/* A piece is known by where it starts: small pieces joined into one keep the first one's
          drawing, and the rest of them go. */}
      {ends.map((end, index) => {
        const start = index > 0 ? ends[index - 1]! : 0;
        return <LazyPiece key={`${generation}:${start}`} text={text} start={start} end={end} eager={index === ends.length - 1} />;
      })}
      {tailStart < visible.length ? (
        <LazyPiece key={`${generation}:tail:${tailStart}`} text={text} start={tailStart} end={visible.length} eager />
      ) : null}
    </>
  );
}

// The same pieces, keyed alike, from a stream: each finished piece is read from its own
// text, the tail from the text held after them. A delta draws the tail and the pieces it
// finished: the elements of the others are kept, so the rest of the answer is not gone
// over on every delta.
function StreamedPieces({ stream }: { stream: StreamedText }) {
  const held = useRef(stream.held);
  held.current = stream.held;
  const joinedRefs = useRef<PieceRef[]>([]).current;
  const smallRefs = useRef<PieceRef[]>([]).current;
  const lastIsJoined = stream.small.length === 0;
  const joined = useMemo(() => {
    keepRefs(joinedRefs, stream.joined);
    return pieceElements(joinedRefs, 0, lastIsJoined);
  }, [joinedRefs, stream.joined, lastIsJoined]);
  const small = useMemo(() => {
    keepRefs(smallRefs, stream.small);
    return pieceElements(smallRefs, joined.end, true);
  }, [smallRefs, stream.small, joined.end]);
  const tail = stream.held.length > 0 ? [<LazyPiece key={`0:tail:${small.end}`} text={held} start={0} end={stream.held.length} eager />] : [];
  return <>{[...joined.elements, ...small.elements, ...tail]}</>;
}

type PieceRef = { current: string };

// One reference per piece, kept while the piece stays as it is, so a piece drawn once is
// not drawn again; small pieces joined into one take a new one.
function keepRefs(refs: PieceRef[], pieces: readonly string[]): void {
  if (refs.length > pieces.length) refs.length = pieces.length;
  for (let index = 0; index < refs.length; index++) {
    // The same piece may come as another string (read from the whole text once it ended).
    if (refs[index]!.current === pieces[index]) refs[index]!.current = pieces[index]!;
    else refs[index] = { current: pieces[index]! };
  }
  for (let index = refs.length; index < pieces.length; index++) refs.push({ current: pieces[index]! });
}

// The pieces from `start` in the text on, each keyed by where it starts; the last one is
// drawn at once when `lastEager`.
function pieceElements(refs: PieceRef[], start: number, lastEager: boolean): { elements: React.ReactElement[]; end: number } {
  let end = start;
  const elements = refs.map((ref, index) => {
    const at = end;
    end += ref.current.length;
    return <LazyPiece key={`0:${at}`} text={ref} start={0} end={ref.current.length} eager={lastEager && index === refs.length - 1} />;
  });
  return { elements, end };
}
