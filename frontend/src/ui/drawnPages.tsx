import { useEffect, useRef, useState, type ReactNode } from "react";

// Rows a paged list draws at a time.
export const kDrawnPage = 50;

// Rows of a list the back end answers whole, drawn a page at a time: `shown` is how many
// to draw, `end` the row to put after them, which draws the next page as it comes into
// view. Pages drawn are kept when the list is read again, so a refresh does not take the
// rows under the reader's eyes away; `atLeast` rows are always drawn (the chosen or the
// focused one). Without a page size every row is drawn.
export function useDrawnPages(count: number, pageSize: number | undefined, atLeast = 0): { shown: number; end: ReactNode } {
  const [pages, setPages] = useState(1);
  const shown = pageSize === undefined ? count : Math.min(count, Math.max(pages * pageSize, atLeast));
  const more = shown < count;
  const endRef = useRef<HTMLLIElement>(null);
  useEffect(() => {
    const end = endRef.current;
    if (!more || !end || !pageSize) return;
    if (typeof IntersectionObserver === "undefined") {
      setPages(Math.ceil(count / pageSize));
      return;
    }
    // Watched again after every page drawn: one page may not fill the view.
    const watch = new IntersectionObserver(
      (entries) => {
        if (entries.some((entry) => entry.isIntersecting)) setPages((drawn) => Math.max(drawn, Math.ceil(shown / pageSize)) + 1);
      },
      { rootMargin: "400px 0px" },
    );
    watch.observe(end);
    return () => watch.disconnect();
  }, [more, pageSize, shown, count]);
  return { shown, end: more ? <li ref={endRef} aria-hidden="true" style={{ height: 1, listStyle: "none" }} /> : null };
}
