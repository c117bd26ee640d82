// The text a conversation shows, as find reads it: what the user wrote as it stands, and
// a model's Markdown as the words it renders to (no syntax, no link targets). The same
// reading serves the find bar over the open conversation, which counts matches in rows
// not drawn yet, and the search across conversations.
import MarkdownIt from "markdown-it";
import type { Row } from "./state";
import { messageText } from "./history";

export type FindRow = Row;

// One match: the row it is in, and which match of that row it is (from 0), with where it
// starts in the row's text and how long that text is.
export interface Match {
  row: number;
  nth: number;
  at: number;
  length: number;
}

// Lower case that keeps every character where it was, so an offset found in folded text
// is an offset in the text shown; a character whose lower case is longer stays as it is.
export function fold(text: string): string {
  const lower = text.toLowerCase();
  if (lower.length === text.length) return lower;
  let out = "";
  for (const character of text) {
    const folded = character.toLowerCase();
    out += folded.length === character.length ? folded : character;
  }
  return out;
}

// Where `needle` starts in `haystack`, both folded, matches not overlapping.
export function occurrences(haystack: string, needle: string): number[] {
  const found: number[] = [];
  if (!needle) return found;
  for (let at = haystack.indexOf(needle); at >= 0; at = haystack.indexOf(needle, at + needle.length)) found.push(at);
  return found;
}

type Token = ReturnType<MarkdownIt["parse"]>[number];

let parser: MarkdownIt | undefined;
// Each text's words, for a find typed a letter at a time. Held to a number of characters,
// texts and words together, not of texts: a cache of long answers would keep them all,
// closed and deleted conversations' too, long after the find that read them.
const plainCache = new Map<string, string>();
const kPlainCacheChars = 8 * 1024 * 1024;
let plainCacheChars = 0;

function inlineText(tokens: Token[]): string {
  let out = "";
  for (const token of tokens) {
    if (token.type === "text" || token.type === "code_inline") out += token.content;
    else if (token.type === "softbreak" || token.type === "hardbreak") out += "\n";
  }
  return out;
}

// The words a model's Markdown renders to. Parsed, never rendered: no HTML is made here.
export function markdownWords(source: string): string {
  const cached = plainCache.get(source);
  if (cached !== undefined) return cached;
  parser ??= new MarkdownIt({ html: false, linkify: true });
  const parts: string[] = [];
  for (const token of parser.parse(source, {})) {
    if (token.type === "inline") parts.push(inlineText(token.children ?? []));
    else if (token.type === "fence" || token.type === "code_block") parts.push(token.content);
  }
  const words = parts.join("\n");
  // A text longer than the whole budget is kept alone.
  const chars = source.length + words.length;
  if (plainCacheChars + chars > kPlainCacheChars) {
    plainCache.clear();
    plainCacheChars = 0;
  }
  plainCache.set(source, words);
  plainCacheChars += chars;
  return words;
}

// The texts of one row in the order the transcript shows them.
export function rowTexts(row: FindRow): string[] {
  if (row.kind === "message") {
    const text = messageText(row.message);
    return [row.message.role === "user" ? text : markdownWords(text)];
  }
  const turn = row.turn;
  const texts = turn.userText ? [turn.userText] : [];
  let streamed = false;
  for (const item of turn.items) {
    if (item.kind !== "text") continue;
    streamed = true;
    texts.push(markdownWords(item.text));
  }
  if (!streamed && turn.finalText) texts.push(markdownWords(turn.finalText));
  return texts;
}

// Every match of `query` in the rows, in the order they show.
export function findMatches(rows: readonly FindRow[], query: string): Match[] {
  const needle = fold(query);
  const matches: Match[] = [];
  if (!needle.trim()) return matches;
  rows.forEach((row, index) => {
    const texts = rowTexts(row);
    const length = texts.reduce((sum, text) => sum + text.length, 0);
    let before = 0;
    let nth = 0;
    for (const text of texts) {
      for (const at of occurrences(fold(text), needle)) matches.push({ row: index, nth: nth++, at: before + at, length });
      before += text.length;
    }
  });
  return matches;
}

// A line around the first match of `needle` (folded) in `text`, for a result list: the
// match itself apart, so it can be marked without any markup in the text.
export function snippetAround(text: string, needle: string, before = 24, after = 60): { head: string; hit: string; tail: string } | null {
  const at = fold(text).indexOf(needle);
  if (at < 0) return null;
  const start = Math.max(0, at - before);
  const end = Math.min(text.length, at + needle.length + after);
  const squash = (part: string) => part.replace(/\s+/g, " ");
  return {
    head: (start > 0 ? "…" : "") + squash(text.slice(start, at)),
    hit: text.slice(at, at + needle.length),
    tail: squash(text.slice(at + needle.length, end)) + (end < text.length ? "…" : ""),
  };
}
