import { useEffect, useState, type RefObject } from "react";

// A virtual list mounted with a new screen reads and sets its scroller's position and size
// as it attaches; done in the commit that builds the screen, that made the browser lay the
// whole page out inside the commit's task, the longest of a page load. So the list attaches
// to its scroller in the first task after the screen is painted, when its layout is done and
// reading it costs nothing; until then it draws the rows a window's height from the top.
// `now`: attach at once (the caller measures the scroller in this commit anyway).
export function useScrollerAfterPaint<T extends Element>(ref: RefObject<T | null>, now = false) {
  const [painted, setPainted] = useState(now);
  useEffect(() => {
    if (painted) return;
    let timer: number | undefined;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setPainted(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) window.clearTimeout(timer);
    };
  }, [painted]);
  return {
    getScrollElement: () => (painted ? ref.current : null),
    initialRect: { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight },
  };
}
