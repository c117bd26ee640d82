import { language } from "./language";

// The page's one set of formatters: moments, numbers, lists and plural forms, each in the
// page's language, not the system's, so they follow a language switch.

// One formatter per language and style, made the first time it is asked for.
const formatters = new Map<string, unknown>();

function formatter<T>(kind: string, style: string, make: (language: string) => T): T {
  const key = `${kind}|${language()}|${style}`;
  let made = formatters.get(key) as T | undefined;
  if (made === undefined) {
    made = make(language());
    formatters.set(key, made);
  }
  return made;
}

// How much of a moment a screen shows: a date and time to the minute, to the second, or
// the time of day alone.
export type MomentStyle = "minute" | "second" | "time";

const kStyles: Record<MomentStyle, Intl.DateTimeFormatOptions> = {
  minute: { dateStyle: "short", timeStyle: "short" },
  second: { dateStyle: "short", timeStyle: "medium" },
  time: { timeStyle: "medium" },
};

// A stored moment (epoch milliseconds, their decimal text, or an ISO date); empty when it
// is not one.
export function when(stamp: string | number | null | undefined, style: MomentStyle = "minute"): string {
  if (stamp === null || stamp === undefined || stamp === "") return "";
  const ms = typeof stamp === "number" ? stamp : /^\d+$/.test(stamp) ? Number(stamp) : Date.parse(stamp);
  if (!Number.isFinite(ms) || ms <= 0) return "";
  return formatter("moment", style, (lang) => new Intl.DateTimeFormat(lang, kStyles[style])).format(new Date(ms));
}

// A count or an amount, to at most `digits` decimals (none by default); a value that is
// not a finite number is shown as it is.
export function number(value: number, digits = 0): string {
  if (!Number.isFinite(value)) return String(value);
  // Both of the page's languages write a whole number under a thousand as its plain
  // digits; making the first Intl number formatter costs some 30 ms, which a screen that
  // only counts a few sessions need not pay as it opens.
  if (Number.isInteger(value) && value >= 0 && value < 1000) return String(value);
  return formatter("number", String(digits), (lang) => new Intl.NumberFormat(lang, { maximumFractionDigits: digits })).format(value);
}

// Names joined the way the page's language joins them ("周一、周二和周三", "Mon, Tue, and Wed").
export function list(items: readonly string[]): string {
  return formatter("list", "", (lang) => new Intl.ListFormat(lang, { type: "conjunction" })).format(items);
}

// Which plural form the page's language gives a count ("one" for 1 in English; Chinese has
// only "other").
export function plural(count: number): Intl.LDMLPluralRule {
  return formatter("plural", "", (lang) => new Intl.PluralRules(lang)).select(count);
}
