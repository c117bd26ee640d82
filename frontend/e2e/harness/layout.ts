// What a person sees go wrong when a window is small or the page is zoomed, measured in
// the page: the page or one of its panes scrolling sideways, a control cut off by the
// window or by the pane it sits in, and a label or a header item broken across
// lines ("已连/接"). The same check runs in Chromium and, through WebDriver, in the
// real window's WebKit.
import type { Page } from "playwright-core";

// Runs inside the page; it must not use anything from this module.
function findLayoutFaults(): string[] {
  const faults: string[] = [];
  const name = (element: Element) => {
    const text = (element.getAttribute("aria-label") ?? element.textContent ?? "").trim().replace(/\s+/g, " ").slice(0, 30);
    const classes = typeof element.className === "string" && element.className ? `.${element.className.trim().split(/\s+/).join(".")}` : "";
    return `${element.tagName.toLowerCase()}${classes}${text ? ` "${text}"` : ""}`;
  };
  // Kept for screen readers only, or not drawn at all.
  const unseen = (element: Element) => {
    for (let at: Element | null = element; at; at = at.parentElement) {
      const style = getComputedStyle(at);
      if (style.display === "none" || style.visibility === "hidden") return true;
      if (style.clip === "rect(0px, 0px, 0px, 0px)" || style.clipPath === "inset(50%)") return true;
      const box = at.getBoundingClientRect();
      if (box.width <= 2 && box.height <= 2 && style.overflow === "hidden") return true;
    }
    return false;
  };
  const root = document.scrollingElement ?? document.documentElement;
  if (root.scrollWidth > window.innerWidth + 1) faults.push(`the page scrolls sideways by ${root.scrollWidth - window.innerWidth} px`);

  // Panes that scroll sideways. Code, tables and text boxes may, their lines being meant
  // to keep their width, and so may a video's timeline, which runs through time.
  for (const element of document.querySelectorAll<HTMLElement>("body *")) {
    if (element.closest("pre, table, textarea, input, .cm-editor, .video-timeline__scroll")) continue;
    const style = getComputedStyle(element);
    if (!["auto", "scroll"].includes(style.overflowX)) continue;
    if (element.scrollWidth > element.clientWidth + 1 && !unseen(element)) {
      faults.push(`${name(element)} scrolls sideways by ${element.scrollWidth - element.clientWidth} px`);
    }
  }

  const controls = document.querySelectorAll<HTMLElement>(
    'button, a[href], input:not([type="hidden"]), select, textarea, summary, [role="tab"], [role="button"]',
  );
  for (const control of controls) {
    // The skip link waits above the window until the first Tab brings it in.
    if (control.classList.contains("skip-link")) continue;
    const box = control.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || unseen(control)) continue;
    // A native input may hide behind the control the system draws for it.
    if (getComputedStyle(control).opacity === "0") continue;
    if (box.left < -1 || box.right > window.innerWidth + 1) {
      faults.push(`${name(control)} is cut off by the window (${Math.round(box.left)}–${Math.round(box.right)} of ${window.innerWidth})`);
      continue;
    }
    // A pane that hides what overflows it, rather than scrolling to it, cuts a control
    // standing past its edge out of reach.
    // Past a pane that scrolls on an axis, the control is reached by scrolling there.
    const cut = (overflow: string) => overflow === "hidden" || overflow === "clip";
    const scrolls = (overflow: string) => overflow === "auto" || overflow === "scroll";
    let reachAcross = false;
    let reachDown = false;
    for (let at = control.parentElement; at && at !== document.body; at = at.parentElement) {
      const style = getComputedStyle(at);
      const pane = at.getBoundingClientRect();
      const across = !reachAcross && cut(style.overflowX) && (box.right > pane.right + 1 || box.left < pane.left - 1);
      const down = !reachDown && cut(style.overflowY) && (box.bottom > pane.bottom + 1 || box.top < pane.top - 1);
      if (across || down) {
        faults.push(`${name(control)} is cut off by ${name(at).slice(0, 60)}`);
        break;
      }
      reachAcross ||= scrolls(style.overflowX);
      reachDown ||= scrolls(style.overflowY);
    }
  }

  // Words broken across lines: in the header and the navigation, and in the labels of
  // buttons, tabs, badges and fields anywhere. A line may end at a space or a punctuation
  // mark; a break between two letters or two characters of a Chinese word splits it.
  const word = /[\p{L}\p{N}]/u;
  const brokenAt = (node: Text): number => {
    const range = document.createRange();
    let lastTop: number | undefined;
    let last = "";
    for (let i = 0; i < node.data.length; i++) {
      const char = node.data[i]!;
      if (/\s/.test(char)) {
        last = char;
        continue;
      }
      range.setStart(node, i);
      range.setEnd(node, i + 1);
      const rect = range.getClientRects()[0];
      if (!rect) continue;
      const top = Math.round(rect.top);
      if (lastTop !== undefined && top > lastTop + 2 && word.test(last) && word.test(char)) return i;
      lastTop = top;
      last = char;
    }
    return -1;
  };
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode() as Text | null; node; node = walker.nextNode() as Text | null) {
    const text = node.data.trim();
    const parent = node.parentElement;
    if (!text || !parent || unseen(parent)) continue;
    if (!parent.closest('.app__header, .app__nav, button, [role="tab"], .ui-badge, label, summary')) continue;
    const at = brokenAt(node);
    if (at >= 0) faults.push(`"${node.data.slice(0, at)}/${node.data.slice(at)}" breaks inside a word in ${name(parent).slice(0, 60)}`);
  }
  return faults;
}

export function layoutFaults(page: Page): Promise<string[]> {
  return page.evaluate(findLayoutFaults);
}

// The same check as a WebDriver script.
export const kLayoutFaultsScript = `return (${findLayoutFaults.toString()})();`;

// Two frames, so what the last step changed is laid out and painted.
export function waitForFrames(page: Page): Promise<void> {
  return page.evaluate(() => new Promise<void>((done) => requestAnimationFrame(() => requestAnimationFrame(() => done()))));
}
