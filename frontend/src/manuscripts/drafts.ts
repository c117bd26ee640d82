// Unsaved editor text lives in localStorage per manuscript path until a save succeeds,
// so a reload, a crash of the page or a save that failed loses nothing the user typed.
// Only the text is kept (a large manuscript's draft must fit the storage): a draft that
// equals what the file holds when it is opened again is no longer worth offering back.
const kPrefix = "vantor.manuscripts.draft:";

export interface ManuscriptDraft {
  text: string;
  savedAt: number;
}

export function loadDraft(path: string): ManuscriptDraft | null {
  try {
    const raw = localStorage.getItem(kPrefix + path);
    if (!raw) return null;
    const value = JSON.parse(raw) as Partial<ManuscriptDraft>;
    if (typeof value.text !== "string") return null;
    return { text: value.text, savedAt: Number(value.savedAt) || 0 };
  } catch {
    return null;
  }
}

export function saveDraft(path: string, text: string): boolean {
  try {
    localStorage.setItem(kPrefix + path, JSON.stringify({ text, savedAt: Date.now() }));
    return true;
  } catch {
    // A full or refused storage keeps the draft in the page only.
    return false;
  }
}

export function dropDraft(path: string): void {
  try {
    localStorage.removeItem(kPrefix + path);
  } catch {
    // nothing to drop
  }
}

// A rename or a move takes the draft along to the new path.
export function moveDraft(from: string, to: string): void {
  if (from === to) return;
  try {
    for (let index = localStorage.length - 1; index >= 0; index--) {
      const key = localStorage.key(index);
      if (!key || !key.startsWith(kPrefix)) continue;
      const path = key.slice(kPrefix.length);
      if (path !== from && !path.startsWith(`${from}/`)) continue;
      const value = localStorage.getItem(key);
      localStorage.removeItem(key);
      if (value !== null) localStorage.setItem(kPrefix + to + path.slice(from.length), value);
    }
  } catch {
    // the draft stays under its old name
  }
}
