// Model output is hostile: it is rendered from Markdown without raw HTML, links are kept
// only for http, https and mailto (and open outside the window), and the result goes
// through DOMPurify as well. Pictures are drawn only from what the page holds already or
// reads through its own asset road: a base64 data address of a raster type, or a local
// file the back end agrees to serve. A remote picture is never fetched (a placeholder
// shows its address).
import MarkdownIt from "markdown-it";
import DOMPurify from "dompurify";
import type Token from "markdown-it/lib/token.mjs";
import { language, t } from "../i18n";
import { assetUrl, pathFromFileUrl } from "../ipc/media";

export { BlockSplitter, splitBlocks } from "./blocks";

// highlight.js and its languages are a fifth of the bundle: they come in a chunk of their
// own, fetched in the first idle moment, so the page's start does not parse them. Code
// rendered before it is there shows plain and is drawn again once it is.
type Highlighter = typeof import("./highlight");
let highlighter: Highlighter | undefined;
let loading: Promise<void> | undefined;
let highlighterEpoch = 0;
const highlighterListeners = new Set<() => void>();

export function loadHighlighter(): Promise<void> {
  loading ??= import("./highlight").then(
    (module) => {
      highlighter = module;
      highlighterEpoch += 1;
      for (const listener of [...highlighterListeners]) listener();
    },
    () => {
      // Without it code stays plain text.
    },
  );
  return loading;
}

// How many times the highlighter arrived (0 or 1), for renders to depend on.
export const highlighterVersion = (): number => highlighterEpoch;
export function onHighlighterLoaded(listener: () => void): () => void {
  highlighterListeners.add(listener);
  return () => highlighterListeners.delete(listener);
}

// Whether Markdown holds fenced code, the only part the highlighter changes.
export const hasFencedCode = (source: string): boolean => source.includes("```") || source.includes("~~~");

const kSafeLink = /^(https?:|mailto:)/i;
// Highlighting is linear but not cheap; a huge block is shown plain so a frame stays short.
const kHighlightLimit = 64 * 1024;

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);
}

export function isSafeLink(href: string): boolean {
  // Control characters and blanks inside a scheme are how `java\tscript:` slips past.
  const cleaned = href.replace(/[\u0000-\u0020\u007f-\u009f]/g, "");
  return kSafeLink.test(cleaned) && cleaned === href.trim();
}

// Raster types only: an SVG picture can carry script and outside references.
const kDataImageHead = /^data:image\/(?:png|jpeg|gif|webp);base64,$/i;
const kBase64 = /^[A-Za-z0-9+/]+={0,2}$/;
const kPictureFile = /\.(?:png|jpe?g|gif|webp)$/i;
const kAssetPrefixes = ["vantor-asset://asset/", "/asset?path="];
// A few MiB of base64 is a large screenshot; past that a picture is more likely a runaway
// answer, and decoding it would stall the page.
export const kDataImageLimit = 4 * 1024 * 1024;

// What an answer's picture address draws: the address to put on the image, a picture too
// large to draw, or nothing.
type PictureSource = { draw: string } | { tooLarge: true } | undefined;

// A local picture is named by an absolute path or a file:// address; whether the page may
// read it is the back end's asset rule, as for every other local picture.
function localPicturePath(src: string): string | undefined {
  let path = pathFromFileUrl(src);
  if (path === undefined && src.startsWith("/") && !src.startsWith("//")) {
    try {
      path = decodeURIComponent(src);
    } catch {
      return undefined;
    }
  }
  if (path === undefined || !path.startsWith("/") || path.includes("\0")) return undefined;
  return kPictureFile.test(path) ? path : undefined;
}

function pictureSource(src: string): PictureSource {
  if (/^data:/i.test(src)) {
    const comma = src.indexOf(",");
    if (comma < 0 || !kDataImageHead.test(src.slice(0, comma + 1))) return undefined;
    const data = src.slice(comma + 1);
    if (data.length > kDataImageLimit) return { tooLarge: true };
    return data.length % 4 === 0 && kBase64.test(data) ? { draw: src } : undefined;
  }
  const path = localPicturePath(src);
  return path === undefined ? undefined : { draw: assetUrl(path) };
}

// Whether an image address in the rendered HTML is one the image rule below made.
function isDrawnPicture(src: string): boolean {
  if (/^data:/i.test(src)) {
    const picture = pictureSource(src);
    return picture !== undefined && "draw" in picture;
  }
  const prefix = kAssetPrefixes.find((p) => src.startsWith(p));
  if (!prefix) return false;
  try {
    const path = localPicturePath(decodeURIComponent(src.slice(prefix.length)));
    return path !== undefined && assetUrl(path) === src;
  } catch {
    return false;
  }
}

// Made on the first render, not while the bundle starts: building the parser and its
// link finder is a good part of the page's first task.
let parser: MarkdownIt | undefined;
function markdownParser(): MarkdownIt {
  if (parser) return parser;
  const md: MarkdownIt = new MarkdownIt({
    html: false,
    linkify: true,
    breaks: false,
    highlight(code: string, language: string): string {
      const name = language.trim().toLowerCase();
      if (code.length <= kHighlightLimit && name) {
        if (!highlighter) void loadHighlighter();
        try {
          const html = highlighter?.highlightCode(code, name);
          if (html !== undefined) return html;
        } catch {
          // fall through to plain text
        }
      }
      return escapeHtml(code);
    },
  });

  // markdown-it's own link check lets every data: image through; every address is checked
  // here. A data: or local address kept for an image is refused as a link below.
  md.validateLink = (url: string) => isSafeLink(url) || /^data:image\//i.test(url) || localPicturePath(url) !== undefined;

  md.renderer.rules.link_open = (tokens, index, options, _env, self) => {
    const token = tokens[index]!;
    const href = token.attrGet("href") ?? "";
    if (!isSafeLink(href)) {
      token.attrs = [];
      token.tag = "span";
      return self.renderToken(tokens, index, options);
    }
    token.attrs = [["href", href]];
    token.attrSet("data-external-link", "");
    token.attrSet("rel", "noopener noreferrer");
    return self.renderToken(tokens, index, options);
  };

  md.renderer.rules.link_close = (tokens, index, options, _env, self) => {
    // Match the opening tag, which may have been turned into a span.
    for (let i = index - 1; i >= 0; i--) {
      const token = tokens[i]!;
      if (token.type === "link_open" && token.level === tokens[index]!.level) {
        tokens[index]!.tag = token.tag;
        break;
      }
    }
    return self.renderToken(tokens, index, options);
  };

  const imageLabel = (alt: string, src: string) => t("chat.image.placeholder", { alt, src });

  md.renderer.rules.image = (tokens, index) => {
    const token = tokens[index]!;
    let src = token.attrGet("src") ?? "";
    const alt = token.children ? token.children.map((c) => c.content).join("") : token.content;
    const picture = pictureSource(src);
    if (picture && "draw" in picture) {
      return `<img class="md-picture" src="${escapeHtml(picture.draw)}" alt="${escapeHtml(alt)}">`;
    }
    if (picture) {
      const label = t("chat.image.tooLarge", { alt });
      return `<span class="md-image" role="img" aria-label="${escapeHtml(label)}">${escapeHtml(label)}</span>`;
    }
    // A refused data: address is named by its type, never shown whole.
    if (/^data:/i.test(src)) {
      const comma = src.indexOf(",");
      src = `${src.slice(0, comma >= 0 ? Math.min(comma, 64) : 64)}…`;
    }
    return `<span class="md-image" role="img" aria-label="${escapeHtml(imageLabel(alt, src))}">[${escapeHtml(
      alt || "",
    )}] <code>${escapeHtml(src)}</code></span>`;
  };
  parser = md;
  return md;
}

const kAllowedTags = [
  "a", "p", "br", "hr", "em", "strong", "s", "del", "code", "pre", "blockquote",
  "ul", "ol", "li", "h1", "h2", "h3", "h4", "h5", "h6",
  "table", "thead", "tbody", "tr", "th", "td", "span", "img",
];

const purifyConfig = {
  ALLOWED_TAGS: kAllowedTags,
  ALLOWED_ATTR: ["href", "src", "alt", "class", "rel", "role", "aria-label", "data-external-link", "start", "align"],
  ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|vantor-asset:\/\/asset\/|\/asset\?path=)/i,
  ALLOW_DATA_ATTR: false,
  KEEP_CONTENT: true,
};

// A sanitiser of its own, its rules read once: given them with each call, it builds its
// tables of tags and attributes afresh every time, and a streaming answer sanitises the
// blocks of its tail again on every delta.
let sanitizer: typeof DOMPurify | undefined;
function purifier(): typeof DOMPurify {
  if (!sanitizer) {
    sanitizer = DOMPurify(window);
    sanitizer.setConfig(purifyConfig);
    sanitizer.addHook("afterSanitizeAttributes", (node) => {
      if (node.nodeName === "A") {
        const href = node.getAttribute("href") ?? "";
        if (!isSafeLink(href)) node.removeAttribute("href");
        node.setAttribute("rel", "noopener noreferrer");
      } else if (node.nodeName === "IMG") {
        const src = node.getAttribute("src") ?? "";
        if (!isDrawnPicture(src)) node.removeAttribute("src");
      }
    });
  }
  return sanitizer;
}

// The Markdown of each piece of a long answer on the page, by its element, read only when
// asked: find counts the matches in pieces that are not drawn from it.
const pieceSources = new WeakMap<Element, () => string>();
export function setPieceSource(element: Element, source: () => string): () => void {
  pieceSources.set(element, source);
  return () => {
    pieceSources.delete(element);
  };
}
export const pieceSource = (element: Element): string | undefined => pieceSources.get(element)?.();

// The text rendered in one pass, as each group of its blocks is.
export function renderWhole(source: string): string {
  const html = markdownParser().render(source);
  return purifier().sanitize(html) as unknown as string;
}

// Where a text's top-level blocks that follow a blank line begin: the text cut there
// renders as the same HTML group by group as whole, each group's HTML a run of the whole's.
// Markdown-it's own block parser says where the blocks are, so a list, a quote or code
// that goes on past a blank line stays in one group. A reference definition is read by
// the whole text, and carriage returns and NULs are rewritten before blocks are parsed:
// such a text is not cut.
function blockStarts(source: string): number[] {
  if (source.includes("\r") || source.includes("\0")) return [];
  const md = markdownParser();
  const env: { references?: Record<string, unknown> } = {};
  const tokens: Token[] = [];
  const state = new md.block.State(source, md, env, tokens);
  md.block.tokenize(state, state.line, state.lineMax);
  if (env.references && Object.keys(env.references).length > 0) return [];
  const starts: number[] = [];
  for (const token of tokens) {
    const line = token.map?.[0];
    if (token.level === 0 && token.nesting >= 0 && line !== undefined && line > 0 && state.isEmpty(line - 1)) starts.push(state.bMarks[line]!);
  }
  return starts;
}

// What each group of blocks rendered as lately, by its Markdown. A streaming answer draws
// its tail again on every delta, each finished piece once more when it stops growing and
// again when joined with the ones before it: nearly all of that text was rendered a
// moment before, and parsing and sanitising it again was most of what a long answer
// made the page allocate.
const kRememberedChars = 256 * 1024;
const remembered = new Map<string, string>();
let rememberedChars = 0;
let rememberedFor = "";

function renderGroup(source: string): string {
  const known = remembered.get(source);
  if (known !== undefined) {
    remembered.delete(source);
    remembered.set(source, known);
    return known;
  }
  const html = renderWhole(source);
  remembered.set(source, html);
  rememberedChars += source.length + html.length;
  for (const [oldest, oldHtml] of remembered) {
    if (rememberedChars <= kRememberedChars) break;
    remembered.delete(oldest);
    rememberedChars -= oldest.length + oldHtml.length;
  }
  return html;
}

// A data image whose address has not ended yet (an answer still streaming it, or cut off)
// would show as its base64: until it ends it is named by its type only.
const kOpenDataImage = /!\[([^\]\n]*)\]\((data:[^,\s)]{0,64},)[A-Za-z0-9+/=]*$/;

export function renderMarkdown(text: string): string {
  const source = text.replace(kOpenDataImage, (_whole, alt: string, head: string) => `[${alt}] \`${head.slice(0, -1)}…\``);
  // Code drawn before the highlighter came, and image labels, are drawn anew.
  const context = `${highlighterEpoch}:${language()}`;
  if (context !== rememberedFor) {
    remembered.clear();
    rememberedChars = 0;
    rememberedFor = context;
  }
  const starts = blockStarts(source);
  if (starts.length === 0) return renderGroup(source);
  let html = "";
  let from = 0;
  for (const start of [...starts, source.length]) {
    html += renderGroup(source.slice(from, start));
    from = start;
  }
  return html;
}

// The first Markdown render compiles the parser's rules, the sanitiser and each code
// language's grammar, which costs tens of milliseconds once. Doing it in idle moments
// after the screen opens, each step well under a frame's long-task mark, keeps that cost
// out of the first streamed answer's frames: the parser is made in a step of its own, the
// sanitiser's first run in another, and each kind of Markdown is rendered alone. The
// grammars of CSS and Java take about 25 and 55 ms alone to compile on a busy machine:
// they are left to the first answer that has them.
const kWarmSamples = [
  "t",
  "# t\n\n**b** *i* `c`",
  "[l](https://example.com) <https://example.com>",
  "- a\n- b\n\n> q",
  "| a | b |\n|---|---|\n| 1 | 2 |",
  "![i](https://example.com/i.png)",
  ...["javascript", "typescript", "python", "json", "bash", "xml", "sql", "yaml", "go", "rust", "cpp", "markdown"].map(
    (language) => "```" + language + "\nx\n```",
  ),
];
const kWarmSteps: (() => unknown)[] = [
  () => markdownParser(),
  () => purifier().sanitize("<p><a href=\"https://example.com\">x</a></p>"),
  ...kWarmSamples.map((sample) => () => renderMarkdown(sample)),
];

export function warmUpMarkdown(): () => void {
  let index = 0;
  let languagesDone = false;
  let handle = 0;
  const idle = (run: () => void) =>
    typeof requestIdleCallback === "function" ? requestIdleCallback(run, { timeout: 2000 }) : window.setTimeout(run, 50);
  const cancel = (id: number) => (typeof cancelIdleCallback === "function" ? cancelIdleCallback(id) : window.clearTimeout(id));
  let stopped = false;
  const step = () => {
    if (!highlighter) {
      // Fetched and evaluated first; its languages are registered a few at a time before
      // any is compiled.
      void loadHighlighter().then(() => {
        if (!stopped && highlighter) handle = idle(step);
      });
      return;
    }
    if (!languagesDone) {
      languagesDone = !highlighter.registerLanguages(6);
    } else {
      const warm = kWarmSteps[index++];
      if (warm === undefined) return;
      warm();
    }
    handle = idle(step);
  };
  handle = idle(step);
  return () => {
    stopped = true;
    cancel(handle);
  };
}
