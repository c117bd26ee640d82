import { useLayoutEffect, type RefObject } from "react";

// A screen that scrolls inside itself must end at the window's bottom edge whatever the
// frame around it does; without a bounded height its lists are not virtual. `least` keeps
// it usable in a very short window. Where its style sets `--fit-height: none` (a layout
// that stacks its panes in one column and lets the window scroll) it keeps its own height;
// `--fit-height: window` makes it as tall as the window, below a header that scrolls away.
export function useFitHeight(ref: RefObject<HTMLElement | null>, least = 320): void {
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element) return;
    let shown = false;
    const fit = () => {
      const mode = getComputedStyle(element).getPropertyValue("--fit-height").trim();
      if (mode === "none") {
        element.style.height = "";
        return;
      }
      if (mode === "window") {
        element.style.height = `${Math.max(least, window.innerHeight)}px`;
        // The screen, not the header above it, is what the user came to: shown whole
        // when it opens.
        if (!shown) element.scrollIntoView({ block: "start" });
        shown = true;
        return;
      }
      const parent = element.parentElement;
      const below = parent ? parseFloat(getComputedStyle(parent).paddingBottom) || 0 : 0;
      const top = element.getBoundingClientRect().top + window.scrollY;
      element.style.height = `${Math.max(least, window.innerHeight - top - below)}px`;
    };
    window.addEventListener("resize", fit);
    // The observer's first report comes after the browser lays the new screen out and
    // before it paints: measured here instead, in the commit, the page's whole layout would
    // run inside the commit's task.
    const observer = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(fit);
    if (observer && element.parentElement) observer.observe(element.parentElement);
    else fit();
    return () => {
      window.removeEventListener("resize", fit);
      observer?.disconnect();
    };
  }, [ref, least]);
}
