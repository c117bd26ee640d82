import { dropDraft, keepDraft, keptDraft } from "../ui";
import type { PendingAttachment } from "./Composer";

// Drafts live in localStorage per session until they are sent, so a reload or a crash
// of the page loses nothing the user typed.
const kPrefix = "vantor.chat.draft:";

function key(sessionId: string | null): string {
  return kPrefix + (sessionId ?? "new");
}

export function loadDraft(sessionId: string | null): string {
  try {
    return localStorage.getItem(key(sessionId)) ?? "";
  } catch {
    return "";
  }
}

export function saveDraft(sessionId: string | null, text: string): void {
  try {
    if (text === "") localStorage.removeItem(key(sessionId));
    else localStorage.setItem(key(sessionId), text);
  } catch {
    // A full or refused storage keeps the draft in the page only.
  }
}

// Attachments staged and not sent stay with their chat while the user looks at another
// one, as its text draft does. They are the values the page already holds for them
// (nothing is staged again), kept in this window's memory only.
const attachmentsKey = (sessionId: string | null) => `chat.attachments:${sessionId ?? "new"}`;

export function loadAttachments(sessionId: string | null): PendingAttachment[] {
  return keptDraft<PendingAttachment[]>(attachmentsKey(sessionId), []);
}

export function saveAttachments(sessionId: string | null, attachments: PendingAttachment[]): void {
  if (attachments.length === 0) dropDraft(attachmentsKey(sessionId));
  else keepDraft(attachmentsKey(sessionId), [], attachments);
}
