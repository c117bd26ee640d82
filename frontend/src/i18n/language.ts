// The page's language, apart from the catalogs so the formatters can read it too.
export type Language = "zh-CN" | "en";

let current: Language = "zh-CN";
const subscribers = new Set<() => void>();

export function language(): Language {
  return current;
}

export function setLanguage(next: Language): void {
  if (next === current) return;
  current = next;
  document.documentElement.lang = next;
  for (const notify of subscribers) notify();
}

export function onLanguageChange(notify: () => void): () => void {
  subscribers.add(notify);
  return () => subscribers.delete(notify);
}
