import { when as whenIn } from "../i18n/format";

// Epoch milliseconds (a number or its decimal text) as a local date and time, to the
// second: runs and schedules are told apart by seconds.
export function when(stamp: string | number | null | undefined): string {
  return whenIn(stamp, "second");
}

// The value a datetime-local field shows for a moment, in local time, to the second.
export function localInputValue(ms: number): string {
  const d = new Date(ms);
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
}

// A datetime-local value read as local time; undefined when it is not a moment.
export function fromLocalInput(value: string): number | undefined {
  if (!/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}(:\d{2})?$/.test(value)) return undefined;
  const ms = new Date(value).getTime();
  return Number.isFinite(ms) ? ms : undefined;
}
