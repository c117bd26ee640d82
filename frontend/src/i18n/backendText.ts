import { t, type MessageKey } from "./index";

// Texts the back end sends only as words, never with a code: its default titles and fixed
// status sentences. Each is matched exactly (or by its fixed prefix, the rest being a
// name or a path the page keeps) and shown in the page's language; any other text is the
// back end's own and is shown as it came. Read at render time, so a language switch
// follows.
const kFixed: Record<string, MessageKey> = {
  "New Chat": "chat.newChat",
  "Vantor memory maintenance has not run yet.": "backend.memory.notRunYet",
  "Detected previous unclean shutdown": "backend.diagnostics.uncleanShutdown",
  "Kestrix runner is idle.": "backend.kestrix.runnerIdle",
  "Path is outside manuscripts root": "backend.manuscripts.outsideRoot",
  "Not a manuscript package": "backend.manuscripts.notPackage",
};

const kPrefixed: Array<{ prefix: string; key: MessageKey; name: string }> = [
  { prefix: "Interactive tool call: ", key: "backend.toolCall", name: "name" },
  { prefix: "Export path is not allowed: ", key: "backend.manuscripts.exportNotAllowed", name: "path" },
];

export function backendText(text: string): string;
export function backendText(text: string | null | undefined): string | null | undefined;
export function backendText(text: string | null | undefined): string | null | undefined {
  if (!text) return text;
  const fixed = kFixed[text.trim()];
  if (fixed) return t(fixed);
  for (const { prefix, key, name } of kPrefixed) {
    if (text.startsWith(prefix)) return t(key, { [name]: text.slice(prefix.length) });
  }
  return text;
}

// A session's title: the back end's default ("New Chat" in any ASCII case, as it
// recognises it itself) reads as the page's own words for a new chat.
export function sessionTitle(title: string): string {
  return title.trim().toLowerCase() === "new chat" ? t("chat.newChat") : title;
}

// A knowledge index stage, named by its code; the back end's label only for a stage the
// page does not know.
const kLanes = new Set(["discovery", "canonical_parse", "text_index", "citation_anchor", "visual_index", "retry_queue"]);

export function laneLabel(code: string, label: string): string {
  return kLanes.has(code) ? t(`backend.lane.${code}` as MessageKey) : label;
}
