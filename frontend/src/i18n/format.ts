import { language } from "./language";

// How much of a moment a screen shows: a date and time to the minute, to the second, or
// the time of day alone.
export type MomentStyle = "minute" | "second" | "time";

const kStyles: Record<MomentStyle, Intl.DateTimeFormatOptions> = {
  minute: { dateStyle: "short", timeStyle: "short" },
  second: { dateStyle: "short", timeStyle: "medium" },
  time: { timeStyle: "medium" },
};

const formats = new Map<string, Intl.DateTimeFormat>();

// A stored moment (epoch milliseconds, their decimal text, or an ISO date) in the page's
// language, not the system's, so it follows a language switch; empty when it is not one.
export function when(stamp: string | number | null | undefined, style: MomentStyle = "minute"): string {
  if (stamp === null || stamp === undefined || stamp === "") return "";
  const ms = typeof stamp === "number" ? stamp : /^\d+$/.test(stamp) ? Number(stamp) : Date.parse(stamp);
  if (!Number.isFinite(ms) || ms <= 0) return "";
  const key = `${language()}|${style}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat(language(), kStyles[style]);
    formats.set(key, format);
  }
  return format.format(new Date(ms));
}

const numbers = new Map<string, Intl.NumberFormat>();

// A count or an amount in the page's language, to at most `digits` decimals (none by
// default); a value that is not a finite number is shown as it is.
export function number(value: number, digits = 0): string {
  if (!Number.isFinite(value)) return String(value);
  const key = `${language()}|${digits}`;
  let format = numbers.get(key);
  if (!format) {
    format = new Intl.NumberFormat(language(), { maximumFractionDigits: digits });
    numbers.set(key, format);
  }
  return format.format(value);
}

const lists = new Map<string, Intl.ListFormat>();

// Names joined the way the page's language joins them ("周一、周二和周三", "Mon, Tue, and Wed").
export function list(items: readonly string[]): string {
  let format = lists.get(language());
  if (!format) {
    format = new Intl.ListFormat(language(), { type: "conjunction" });
    lists.set(language(), format);
  }
  return format.format(items);
}

const plurals = new Map<string, Intl.PluralRules>();

// Which plural form the page's language gives a count ("one" for 1 in English; Chinese has
// only "other").
export function plural(count: number): Intl.LDMLPluralRule {
  let rules = plurals.get(language());
  if (!rules) {
    rules = new Intl.PluralRules(language());
    plurals.set(language(), rules);
  }
  return rules.select(count);
}
