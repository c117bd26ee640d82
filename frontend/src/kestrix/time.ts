import { when as whenIn } from "../i18n/format";

// Epoch milliseconds (a number or its decimal text) as a local date and time, to the
// second: runs and schedules are told apart by seconds.
export function when(stamp: string | number | null | undefined): string {
  return whenIn(stamp, "second");
}

// The times the task form takes are typed as text in one form whatever the page's
// language: the browsers' own date and time fields show the system's format (a US
// "01/03/2027, 09:00 AM" on a Chinese page, or a day and month that read either way).

// What a moment reads as in the form, in local time: "2027-01-03 09:00", with the
// seconds only when there are any.
export function localInputValue(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  const seconds = d.getSeconds() ? `:${pad(d.getSeconds())}` : "";
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}${seconds}`;
}

// Full-width digits and marks, as a Chinese input method types them, read as their plain
// forms.
function plain(text: string): string {
  return text.replace(/[\uff01-\uff5e]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xfee0)).replace(/\u3000/g, " ").trim();
}

// A typed date and time ("2027-01-03 09:00", "2027/1/3 9:00:30", a "T" between them)
// read as local time; undefined when it is not a moment of the calendar.
export function fromLocalInput(value: string): number | undefined {
  const parts = /^(\d{4})[-/.](\d{1,2})[-/.](\d{1,2})(?:\s+|T)(\d{1,2}):(\d{2})(?::(\d{2}))?$/.exec(plain(value));
  if (!parts) return undefined;
  const [year, month, day, hours, minutes, seconds] = parts.slice(1).map((part) => Number(part ?? 0));
  const d = new Date(year!, month! - 1, day, hours, minutes, seconds);
  // A day or time the calendar rolls over (the 30th of February, 24:00) is no moment.
  const same =
    d.getFullYear() === year && d.getMonth() === month! - 1 && d.getDate() === day && d.getHours() === hours &&
    d.getMinutes() === minutes && d.getSeconds() === seconds;
  return same ? d.getTime() : undefined;
}

// A typed time of day ("9:00", "09:00") as "HH:MM"; undefined when it is none.
export function timeOfDay(value: string): string | undefined {
  const parts = /^(\d{1,2}):(\d{2})$/.exec(plain(value));
  if (!parts) return undefined;
  const hours = Number(parts[1]);
  const minutes = Number(parts[2]);
  if (hours > 23 || minutes > 59) return undefined;
  return `${String(hours).padStart(2, "0")}:${parts[2]}`;
}
