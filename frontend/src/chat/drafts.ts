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
