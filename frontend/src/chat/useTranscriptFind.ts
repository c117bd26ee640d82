// Find in the open conversation: Ctrl+F opens the bar, every match is counted over the
// whole transcript (rows not drawn yet included, since a long conversation draws only
// what is near the view), the current one is brought into view and marked.
import { useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { findMatches, type FindRow, type Match } from "./findText";
import { clearPaint, drawnRanges, paint, scrollRangeIntoView } from "./findPaint";

// Which row the transcript should bring into view; a new `seq` asks again.
export interface Reveal {
  index: number;
  seq: number;
  onSettled?: () => void;
}

export interface TranscriptFind {
  open: boolean;
  query: string;
  matches: Match[];
  // The current match's place in `matches`, or -1 when there is none.
  current: number;
  reveal: Reveal | undefined;
  setQuery: (query: string) => void;
  step: (by: 1 | -1) => void;
  show: () => void;
  close: () => void;
  // Opens the bar on `query` at the first match in the row keyed `rowKey`, once the
  // transcript holds that row (the search across conversations lands here).
  openAt: (query: string, rowKey: string) => void;
  inputRef: React.RefObject<HTMLInputElement | null>;
}

// Frames spent bringing a chosen match into view at most, and how many frames in a row
// it must have stayed there.
const kScrollTries = 240;
const kSteadyFrames = 3;

const isFindKey = (event: KeyboardEvent) =>
  (event.ctrlKey || event.metaKey) && !event.shiftKey && !event.altKey && !event.isComposing && event.key.toLowerCase() === "f";

// `screen` holds the transcript (the element with the class "transcript").
export function useTranscriptFind(rows: readonly FindRow[], screen: React.RefObject<HTMLElement | null>): TranscriptFind {
  const [open, setOpen] = useState(false);
  const [query, setQueryState] = useState("");
  const [current, setCurrent] = useState(0);
  const [reveal, setReveal] = useState<Reveal | undefined>(undefined);
  const [wanted, setWanted] = useState<string | null>(null);
  const inputRef = useRef<HTMLInputElement | null>(null);
  const returnFocus = useRef<HTMLElement | null>(null);
  const seq = useRef(0);
  // The current match was just chosen: it is scrolled to once it is drawn, after the
  // transcript's own scrolling to its row has settled (which goes on for a few frames
  // while rows are measured, and would undo an earlier scroll).
  const scrollPending = useRef(false);
  const rowSettled = useRef(true);
  const repaintSoon = useRef<() => void>(() => {});

  const searched = useDeferredValue(open ? query : "");
  const matches = useMemo(() => findMatches(rows, searched), [rows, searched]);
  const index = matches.length === 0 ? -1 : Math.min(current, matches.length - 1);

  const goTo = useCallback((next: number, list: Match[]) => {
    setCurrent(next);
    const match = list[next];
    if (!match) return;
    scrollPending.current = true;
    rowSettled.current = false;
    seq.current += 1;
    const asked = seq.current;
    const onSettled = () => {
      if (seq.current !== asked) return;
      rowSettled.current = true;
      repaintSoon.current();
    };
    setReveal({ index: match.row, seq: asked, onSettled });
  }, []);

  // A new query starts at its first match; a landing waits for its row.
  const lastSearched = useRef(searched);
  useEffect(() => {
    if (wanted !== null) {
      // Not before the matches are those of the landing's own query.
      if (searched !== query) return;
      const row = rows.findIndex((candidate) => candidate.key === wanted);
      if (row < 0) return;
      setWanted(null);
      const first = matches.findIndex((match) => match.row === row);
      if (first >= 0) goTo(first, matches);
      else {
        seq.current += 1;
        setReveal({ index: row, seq: seq.current });
      }
      lastSearched.current = searched;
      return;
    }
    if (lastSearched.current === searched) return;
    lastSearched.current = searched;
    if (matches.length > 0) goTo(0, matches);
    else setCurrent(0);
  }, [rows, matches, searched, query, wanted, goTo]);

  const step = useCallback(
    (by: 1 | -1) => {
      if (matches.length === 0) return;
      goTo((index + by + matches.length) % matches.length, matches);
    },
    [goTo, index, matches],
  );

  // The box takes the focus, its text selected, as the bar opens: in the same commit,
  // so no key typed meanwhile is lost to a later selection.
  const focusOnOpen = useRef(false);
  const focusBox = () => {
    inputRef.current?.focus();
    inputRef.current?.select();
  };
  useLayoutEffect(() => {
    if (!open || !focusOnOpen.current) return;
    focusOnOpen.current = false;
    focusBox();
  }, [open]);

  const show = useCallback(() => {
    if (!inputRef.current || document.activeElement !== inputRef.current) {
      returnFocus.current = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    }
    if (inputRef.current) focusBox();
    else {
      focusOnOpen.current = true;
      setOpen(true);
    }
  }, []);

  const close = useCallback(() => {
    setOpen(false);
    setWanted(null);
    clearPaint();
    const back = returnFocus.current;
    returnFocus.current = null;
    if (back?.isConnected) back.focus();
  }, []);

  const openAt = useCallback((text: string, rowKey: string) => {
    setQueryState(text);
    setWanted(rowKey);
    if (inputRef.current) focusBox();
    else {
      focusOnOpen.current = true;
      setOpen(true);
    }
  }, []);

  const setQuery = useCallback((text: string) => {
    setWanted(null);
    setQueryState(text);
  }, []);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!isFindKey(event)) return;
      event.preventDefault();
      show();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [show]);

  // The marks follow what is drawn: rows come and go as the transcript scrolls, and a
  // long message draws its pieces as they come near the view.
  const currentMatch = index >= 0 ? matches[index] : undefined;
  useEffect(() => {
    const root = screen.current?.querySelector<HTMLElement>(".transcript") ?? null;
    if (!open || !root || !searched.trim()) {
      clearPaint();
      return;
    }
    let frame = 0;
    // The match is looked at again each frame until it has stayed in view a few.
    let tries = 0;
    let steady = 0;
    const repaint = () => {
      frame = 0;
      const range = paint(drawnRanges(root, searched), currentMatch);
      if (!scrollPending.current || !currentMatch) return;
      if (++tries > kScrollTries) {
        scrollPending.current = false;
        return;
      }
      // A transcript that never says so is taken as settled after a while.
      if (!rowSettled.current && tries < kScrollTries / 2) {
        later();
        return;
      }
      if (range) {
        steady = scrollRangeIntoView(root, range) ? steady + 1 : 0;
        if (steady >= kSteadyFrames) {
          scrollPending.current = false;
          return;
        }
      } else {
        // Drawn, but the part of the message holding the match is not yet: go to about
        // where in the message it is, which draws that part.
        steady = 0;
        const row = root.querySelector<HTMLElement>(`[data-index="${currentMatch.row}"]`);
        if (row && currentMatch.length > 0) {
          const box = row.getBoundingClientRect();
          const view = root.getBoundingClientRect();
          const target = box.top - view.top + (box.height * currentMatch.at) / currentMatch.length;
          if (Math.abs(target - root.clientHeight / 2) > 40) root.scrollTop += target - root.clientHeight / 2;
        }
      }
      later();
    };
    const later = () => {
      if (!frame) frame = requestAnimationFrame(repaint);
    };
    repaintSoon.current = later;
    repaint();
    const observer = new MutationObserver(later);
    observer.observe(root, { subtree: true, childList: true, characterData: true });
    return () => {
      observer.disconnect();
      if (frame) cancelAnimationFrame(frame);
    };
  }, [open, searched, currentMatch, reveal, screen]);

  useEffect(() => clearPaint, []);

  return { open, query, matches, current: index, reveal, setQuery, step, show, close, openAt, inputRef };
}
