// Marks the find bar's matches in the transcript's drawn rows. The marks are the
// engine's own highlights (CSS custom highlights over DOM ranges): the rendered messages
// are left exactly as they are, no element is added to them and no text is moved into
// markup. An engine without them still counts, moves between and scrolls to matches.
import { fold, markdownWords, occurrences, type Match } from "./findText";
import { pieceSource } from "./markdown";

const kAll = "chat-find";
const kCurrent = "chat-find-current";

interface HighlightRegistry {
  set(name: string, highlight: unknown): void;
  delete(name: string): void;
}
type HighlightConstructor = new (...ranges: Range[]) => { priority: number };

function registry(): { highlights: HighlightRegistry; Highlight: HighlightConstructor } | null {
  const highlights = (globalThis.CSS as unknown as { highlights?: HighlightRegistry } | undefined)?.highlights;
  const Highlight = (globalThis as unknown as { Highlight?: HighlightConstructor }).Highlight;
  return highlights && Highlight ? { highlights, Highlight } : null;
}

export const canHighlight = (): boolean => registry() !== null;

// The ranges of `needle` (folded) in one shown text: its text nodes read as one string,
// so a match across a bold word's edge is found too.
function rangesIn(element: Element, needle: string): Range[] {
  const nodes: Text[] = [];
  const starts: number[] = [];
  let text = "";
  const walker = element.ownerDocument.createTreeWalker(element, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    nodes.push(node as Text);
    starts.push(text.length);
    text += (node as Text).data;
  }
  const place = (offset: number, end: boolean): [Text, number] => {
    // The last node starting before the offset (at it, for a start).
    let low = 0;
    let high = nodes.length - 1;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (end ? starts[mid]! < offset : starts[mid]! <= offset) low = mid;
      else high = mid - 1;
    }
    return [nodes[low]!, offset - starts[low]!];
  };
  return occurrences(fold(text), needle).map((at) => {
    const range = element.ownerDocument.createRange();
    range.setStart(...place(at, false));
    range.setEnd(...place(at + needle.length, true));
    return range;
  });
}

// The ranges of every match in the drawn rows, by row index, in the order they show: a
// match in a piece of a long answer that is not drawn has its place, with no range.
export function drawnRanges(root: HTMLElement, query: string): Map<number, (Range | undefined)[]> {
  const needle = fold(query);
  const byRow = new Map<number, (Range | undefined)[]>();
  if (!needle.trim()) return byRow;
  for (const row of root.querySelectorAll<HTMLElement>(":scope [data-index]")) {
    const ranges: (Range | undefined)[] = [];
    for (const shown of row.querySelectorAll("[data-user-content]")) {
      const pieces = shown.querySelectorAll(":scope > .md-piece");
      if (pieces.length === 0) {
        ranges.push(...rangesIn(shown, needle));
        continue;
      }
      for (const piece of pieces) {
        if (!piece.classList.contains("md-pending")) {
          ranges.push(...rangesIn(piece, needle));
          continue;
        }
        const source = pieceSource(piece);
        const count = source === undefined ? 0 : occurrences(fold(markdownWords(source)), needle).length;
        for (let i = 0; i < count; i++) ranges.push(undefined);
      }
    }
    byRow.set(Number(row.dataset.index), ranges);
  }
  return byRow;
}

// Marks the drawn matches and answers the current one's range when it is drawn.
export function paint(byRow: Map<number, (Range | undefined)[]>, current: Match | undefined): Range | undefined {
  const found = current ? byRow.get(current.row) : undefined;
  const currentRange = found && found.length > 0 ? found[Math.min(current!.nth, found.length - 1)] : undefined;
  const engine = registry();
  if (engine) {
    const all = [...byRow.values()].flat().filter((range): range is Range => range !== undefined);
    engine.highlights.set(kAll, new engine.Highlight(...all));
    const mark = new engine.Highlight(...(currentRange ? [currentRange] : []));
    mark.priority = 1;
    engine.highlights.set(kCurrent, mark);
  }
  return currentRange;
}

export function clearPaint(): void {
  const engine = registry();
  engine?.highlights.delete(kAll);
  engine?.highlights.delete(kCurrent);
}

// Scrolls `scroller` so the range sits in the middle of its view, unless it is in view;
// answers whether it was.
export function scrollRangeIntoView(scroller: HTMLElement, range: Range): boolean {
  const box = range.getBoundingClientRect();
  const view = scroller.getBoundingClientRect();
  if (box.top >= view.top + 8 && box.bottom <= view.bottom - 8) return true;
  scroller.scrollTop += box.top - view.top - scroller.clientHeight / 2;
  return false;
}
