// Search across conversations by their text. No channel searches sessions, so the page
// reads the messages of each chat through the transcript channel and searches them
// itself, within bounds: the newest kSearchedSessions chats of the list, a few read at a
// time, each read kept until that chat changes. A back end index would make this whole
// and cheap (see the hand-over notes); until then older chats are found by title only.
import { getMessages, type SessionSummary } from "../ipc/chat";
import { fold, markdownWords, snippetAround } from "./findText";
import { messageText } from "./history";

// How many chats, newest first, have their text searched; how many are read at once;
// how many chats' texts are kept between searches.
export const kSearchedSessions = 200;
const kParallelReads = 4;
const kKeptSessions = 400;
// Results listed at most.
export const kMaxHits = 50;

interface ReadSession {
  updatedAt: string;
  messages: { id: string; text: string }[];
}

const kept = new Map<string, ReadSession>();

async function read(session: SessionSummary): Promise<ReadSession> {
  const held = kept.get(session.id);
  if (held && held.updatedAt === session.updatedAt) return held;
  const stored = await getMessages(session.id);
  const messages = stored
    .filter((message) => message.role === "user" || message.role === "assistant")
    .map((message) => {
      const text = messageText(message);
      return { id: message.id, text: message.role === "user" ? text : markdownWords(text) };
    });
  const entry = { updatedAt: session.updatedAt, messages };
  kept.delete(session.id);
  kept.set(session.id, entry);
  // The oldest kept read goes first.
  while (kept.size > kKeptSessions) kept.delete(kept.keys().next().value!);
  return entry;
}

export interface ContentHit {
  sessionId: string;
  title: string;
  // The first message holding the text, and how many of the chat's messages hold it.
  messageId: string;
  count: number;
  line: { head: string; hit: string; tail: string };
}

export interface ContentResult {
  hits: ContentHit[];
  // Chats whose text was not searched (beyond the bound), and the first read that failed.
  skipped: number;
  failure: unknown;
}

// One hit per chat, in the list's order. `stale` stops the reads once a newer search
// has begun.
export async function searchContent(query: string, sessions: readonly SessionSummary[], stale: () => boolean): Promise<ContentResult | null> {
  const needle = fold(query.trim());
  const searched = sessions.slice(0, kSearchedSessions);
  const found: (ContentHit | undefined)[] = new Array(searched.length);
  let failure: unknown;
  let next = 0;
  const worker = async () => {
    while (next < searched.length && !stale()) {
      const index = next++;
      const session = searched[index]!;
      let entry: ReadSession;
      try {
        entry = await read(session);
      } catch (error) {
        failure ??= error;
        continue;
      }
      let first: { id: string; text: string } | undefined;
      let count = 0;
      for (const message of entry.messages) {
        if (!fold(message.text).includes(needle)) continue;
        first ??= message;
        count += 1;
      }
      const line = first ? snippetAround(first.text, needle) : null;
      if (first && line) found[index] = { sessionId: session.id, title: session.title, messageId: first.id, count, line };
    }
  };
  await Promise.all(Array.from({ length: kParallelReads }, worker));
  if (stale()) return null;
  const hits = found.filter((hit): hit is ContentHit => hit !== undefined).slice(0, kMaxHits);
  return { hits, skipped: Math.max(0, sessions.length - searched.length), failure };
}
