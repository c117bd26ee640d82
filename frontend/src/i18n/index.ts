import { en, zhCN, type MessageKey } from "./catalogs";
import { number, plural } from "./format";
import { language, type Language } from "./language";

export { language, onLanguageChange, setLanguage, type Language } from "./language";
export type { MessageKey };

const catalogs: Record<Language, Record<MessageKey, string>> = { "zh-CN": zhCN, en };

// A count's wording by its plural form: `{count, plural, one {# job} other {# jobs}}`, with
// `#` the count as the page's language writes it.
const kPlural = /\{(\w+), plural, one \{([^{}]*)\} other \{([^{}]*)\}\}/g;

// A catalog text with `{name}` placeholders filled in. A number is written the way the
// page's language writes it (grouped thousands), so no screen prints a raw figure; a
// value that only looks like a number (an id, a port) is passed as text and kept as it is.
export function t(key: MessageKey, values?: Record<string, string | number>): string {
  const text = catalogs[language()][key] ?? zhCN[key] ?? key;
  if (!values) return text;
  const counted = text.replace(kPlural, (whole, name: string, one: string, other: string) => {
    const value = values[name];
    if (value === undefined) return whole;
    if (typeof value !== "number") return other.replace(/#/g, value);
    return (plural(value) === "one" ? one : other).replace(/#/g, number(value));
  });
  return counted.replace(/\{(\w+)\}/g, (whole, name: string) => {
    const value = values[name];
    if (value === undefined) return whole;
    return typeof value === "number" ? number(value) : value;
  });
}
