import { language, t, type MessageKey } from "../i18n";
import { backendText, runFailure } from "../i18n/backendText";
import { McpNotAServer } from "../ipc/agents";
import { IpcError } from "../ipc/ipcError";

// What went wrong, as the page tells it: one sentence per kind, whatever words the back
// end or the provider used.
export type ErrorKind =
  | "connection_refused"
  | "name_not_resolved"
  | "timeout"
  | "tls"
  | "auth"
  | "not_found"
  | "rate_limit"
  | "server"
  | "model_unknown"
  | "unexpected_answer"
  | "missing_base_url"
  | "missing_api_key"
  | "no_bridge"
  | "not_mcp_server"
  | "other";

export interface ErrorFacts {
  // "text" when the failure is the back end's own sentence, shown as it is.
  kind: ErrorKind | "text";
  status: number;
  retryAfter?: number;
  // What the back end or the provider said, for the details.
  raw: string;
  // A title the back end chose, shown for a failure of no kind the page knows.
  title?: string;
}

const kKinds = new Set<string>([
  "connection_refused",
  "name_not_resolved",
  "timeout",
  "tls",
  "auth",
  "not_found",
  "rate_limit",
  "server",
  "model_unknown",
  "unexpected_answer",
  "missing_base_url",
  "missing_api_key",
]);

const kTransportCategories = new Set<string>(["connection_refused", "name_not_resolved", "timeout", "tls", "rate_limit"]);

// libcurl's codes, as the back end's transport words its failures ("curl: (7) ...").
function curlKind(code: number): ErrorKind | undefined {
  if (code === 5 || code === 6) return "name_not_resolved";
  if (code === 7) return "connection_refused";
  if (code === 28) return "timeout";
  if ([35, 51, 53, 54, 58, 59, 60, 64, 66, 77, 80, 82, 83, 90, 91, 98].includes(code)) return "tls";
  return undefined;
}

function statusKind(status: number): ErrorKind | undefined {
  if (status === 401 || status === 403) return "auth";
  if (status === 404) return "not_found";
  if (status === 429) return "rate_limit";
  if (status >= 500 && status < 600) return "server";
  return undefined;
}

// Text no one should read in the main view: a transport line, JSON, a stack.
function looksRaw(text: string): boolean {
  return /curl: \(\d+\)|^\s*[[{]|[{[]\s*"|\n\s+at |Traceback|HTTP\s+\d{3}/.test(text);
}

function kindOfText(text: string): ErrorKind | "text" {
  // The back end's refusal of a program that did not complete the MCP handshake (its
  // words go on to say it exited, as the back end then ends it).
  if (text.includes("did not answer the handshake as an MCP server")) return "not_mcp_server";
  const curl = /curl: \((\d+)\)/.exec(text);
  const byCurl = curl ? curlKind(Number(curl[1])) : undefined;
  if (byCurl) return byCurl;
  const status = /\bHTTP\s+(\d{3})\b/i.exec(text);
  const byStatus = status ? statusKind(Number(status[1])) : undefined;
  if (byStatus) return byStatus;
  return looksRaw(text) ? "other" : "text";
}

// The back end follows a program's start failure with the environment it was started in,
// for its own log: that is no reason the user reads, and a server's environment is the
// user's (it may hold a key), so it is never shown, not even in the details.
function withoutEnvironment(text: string): string {
  const at = text.indexOf("; effectiveEnvironment=");
  return at < 0 ? text : text.slice(0, at);
}

const str = (value: unknown): string => (typeof value === "string" ? withoutEnvironment(value) : "");
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);

// The facts of a failure: a failed call, a connection test's answer ({kind, status,
// detail}), or a chat run's error payload ({category, statusCode, title, raw}). Fields
// decide where there are any; only a bare text is read for its transport code or status.
export function errorFacts(error: unknown): ErrorFacts {
  if (error instanceof IpcError && error.kind === "no-bridge") return { kind: "no_bridge", status: 0, raw: "" };
  if (error instanceof McpNotAServer) return { kind: "not_mcp_server", status: 0, raw: error.message };
  if (error instanceof Error || typeof error === "string") {
    const text = withoutEnvironment(error instanceof Error ? error.message : error);
    return { kind: kindOfText(text), status: 0, raw: text };
  }
  if (typeof error === "object" && error !== null) {
    const record = error as Record<string, unknown>;
    const status = num(record.status) || num(record.statusCode) || num(record.httpStatus);
    // A connection check's answer always has its detail, empty when there is nothing
    // beyond the kind; its message is only the back end's summary of that kind.
    const raw = typeof record.detail === "string" ? withoutEnvironment(record.detail) : str(record.raw) || str(record.message);
    const retryAfter = num(record.retryAfter) || undefined;
    const title = str(record.title) || undefined;
    if (kKinds.has(str(record.kind))) return { kind: str(record.kind) as ErrorKind, status, retryAfter, raw, title };
    // A chat run's category names the transport failures; its "auth" covers a refused
    // key, a lapsed sign-in and an empty balance alike, which only its title tells apart.
    const category = str(record.category);
    const kind = kTransportCategories.has(category)
      ? (category as ErrorKind)
      : category === "auth"
        ? undefined
        : statusKind(status);
    return { kind: kind ?? "other", status, retryAfter, raw, title };
  }
  return { kind: "text", status: 0, raw: withoutEnvironment(String(error)) };
}

// Whether the back end's own sentence can stand as the page's words: it is written in the
// page's language (paths and file names aside, which are the user's) and names nothing
// of the program's own (a parameter, a field, a code: "assetId", "media_plan").
function readsAsPage(text: string): boolean {
  const words = text.replace(/(?:~|\.{1,2})?\/[^\s，。：；、）)]+/g, " ").replace(/[\w-]+\.[a-z0-9]{1,5}\b/gi, " ");
  const chinese = /[\u3400-\u4dbf\u4e00-\u9fff]/.test(words);
  if (language() === "en" ? chinese : !chinese) return false;
  return !/\b[a-z]+[A-Z]\w*\b|\b[a-z]+_[a-z_]+\b/.test(words);
}

export interface ErrorSentences {
  // What happened, and what to do (empty when there is nothing to add).
  what: string;
  todo: string;
  // What the back end or the provider said, kept behind the details; empty when the
  // sentence above already says it.
  details: string;
  // Set when the back end's sentence could not be told in the page's words: its words,
  // which a one-line notice quotes after the page's own.
  unsaid?: string;
}

export function errorSentences(facts: ErrorFacts): ErrorSentences {
  const raw = facts.raw.trim();
  const details = (what: string) => (raw && raw !== what ? raw : "");
  switch (facts.kind) {
    case "text": {
      // A program that would not run is told in the page's words; its own words (git's
      // output, an exit status) are for whoever wants the details.
      const failed = runFailure(raw);
      if (failed) return { what: failed, todo: "", details: raw };
      const shown = backendText(raw);
      if (shown !== raw || readsAsPage(shown)) return { what: shown, todo: "", details: "" };
      return { what: t("ui.error.other"), todo: t("ui.error.other.todo"), details: raw, unsaid: raw };
    }
    case "no_bridge":
      return { what: t("ui.error.noBridge"), todo: "", details: "" };
    case "other": {
      const title = facts.title && !looksRaw(facts.title) ? backendText(facts.title) : "";
      const what = title && (title !== facts.title || readsAsPage(title)) ? title : t("ui.error.other");
      const said = [facts.title && what !== title ? facts.title : "", details(what)].filter(Boolean).join("\n");
      return { what, todo: said ? t("ui.error.other.todo") : "", details: said };
    }
    case "missing_base_url":
      return { what: t("ui.error.missing_base_url"), todo: "", details: "" };
    case "rate_limit": {
      const what = t("ui.error.rate_limit");
      const todo = facts.retryAfter ? t("ui.error.rate_limit.wait", { seconds: facts.retryAfter }) : t("ui.error.rate_limit.todo");
      return { what, todo, details: details(what) };
    }
    case "server": {
      const what = t("ui.error.server", { status: facts.status || "5xx" });
      return { what, todo: t("ui.error.server.todo"), details: details(what) };
    }
    default: {
      const what = t(`ui.error.${facts.kind}` as MessageKey);
      return { what, todo: t(`ui.error.${facts.kind}.todo` as MessageKey), details: details(what) };
    }
  }
}

// The text to show for a failed call in one line: the page's sentence for a failure of
// a known kind or a fixed text it knows; the back end's own sentence where it already
// reads as the page's; else the page's words with the back end's quoted after them, so the
// reason is not lost (read again here, so it follows a language switch).
export function errorText(error: unknown): string {
  const sentences = errorSentences(errorFacts(error));
  return sentences.unsaid ? t("ui.error.otherSaid", { reason: sentences.unsaid }) : sentences.what;
}

// A picker closed without a choice: the back end calls the call off ("User canceled.",
// the kind "cancelled") or refuses it with these words, and it is no failure worth a
// message.
const kNothingPicked = new Set(["未选择文件", "未选择文件夹"]);

export function nothingPicked(error: unknown): boolean {
  if (error instanceof IpcError && error.kind === "cancelled") return true;
  return kNothingPicked.has(errorFacts(error).raw.trim());
}
