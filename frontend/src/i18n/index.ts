import { en, zhCN, type MessageKey } from "./catalogs";

export type Language = "zh-CN" | "en";
export type { MessageKey };

const catalogs: Record<Language, Record<MessageKey, string>> = { "zh-CN": zhCN, en };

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

// A catalog text with `{name}` placeholders filled in.
export function t(key: MessageKey, values?: Record<string, string | number>): string {
  const text = catalogs[current][key] ?? zhCN[key] ?? key;
  if (!values) return text;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => (name in values ? String(values[name]) : whole));
}
