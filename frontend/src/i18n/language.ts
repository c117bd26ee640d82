// The page's language, apart from the catalogs so the formatters can read it too.
export type Language = "zh-CN" | "en";

// The catalogs' own language, until the page has read the user's choice or the system's.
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

// The page's language for a system that prefers `preferred` (language tags, most wanted
// first, as `navigator.languages` gives them): the first one the page speaks decides, any
// Chinese being Chinese; English where none is spoken here.
export function systemLanguage(preferred: readonly string[] = browserLanguages()): Language {
  for (const tag of preferred) {
    const primary = tag.trim().toLowerCase().split(/[-_]/)[0];
    if (primary === "zh") return "zh-CN";
    if (primary === "en") return "en";
  }
  return "en";
}

function browserLanguages(): readonly string[] {
  if (typeof navigator === "undefined") return [];
  if (navigator.languages?.length) return navigator.languages;
  return navigator.language ? [navigator.language] : [];
}
