// The posting calendar's days and what falls on each: the posts a scheduled task will
// make, the runs that made drafts or failed, and the drafts waiting for the user's word.
// Pure, so the screen and its tests share one reading of a schedule.
import { runOutcome, type JobExecution, type RunOutcome, type ScheduledTask, type TaskListItem } from "../ipc/kestrix";

export type CalendarView = "week" | "month";

const kDay = 24 * 60 * 60 * 1000;

// Local midnight of the day holding `ms`.
export function dayOf(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

// `days` days after the day `day` (local midnight), across changes of summer time.
export function addDays(day: number, days: number): number {
  const d = new Date(day);
  d.setDate(d.getDate() + days);
  return d.getTime();
}

// Monday 1 … Sunday 7, as the schedule's weekdays count them.
export function weekdayOf(day: number): number {
  return ((new Date(day).getDay() + 6) % 7) + 1;
}

// The days shown: a week from its Monday, or the whole weeks that hold the month of `anchor`.
export function visibleDays(view: CalendarView, anchor: number): number[] {
  if (view === "week") {
    const monday = addDays(dayOf(anchor), 1 - weekdayOf(dayOf(anchor)));
    return Array.from({ length: 7 }, (_, i) => addDays(monday, i));
  }
  const first = new Date(anchor);
  first.setDate(1);
  first.setHours(0, 0, 0, 0);
  const start = addDays(first.getTime(), 1 - weekdayOf(first.getTime()));
  const next = new Date(first);
  next.setMonth(next.getMonth() + 1);
  const weeks = Math.ceil((dayOf(next.getTime()) - start) / kDay / 7 - 1e-9);
  return Array.from({ length: weeks * 7 }, (_, i) => addDays(start, i));
}

// The anchor a step back or forward shows.
export function stepAnchor(view: CalendarView, anchor: number, step: -1 | 1): number {
  if (view === "week") return addDays(dayOf(anchor), 7 * step);
  const d = new Date(anchor);
  d.setDate(1);
  d.setMonth(d.getMonth() + step);
  return dayOf(d.getTime());
}

const instant = (value: string | null | undefined): number | undefined => {
  if (!value) return undefined;
  const ms = /^\d+$/.test(value) ? Number(value) : Date.parse(value);
  return Number.isFinite(ms) && ms > 0 ? ms : undefined;
};

// "09:30" as milliseconds into a day.
function timeIntoDay(time: string | null): number | undefined {
  const parts = time ? /^(\d{1,2}):(\d{2})$/.exec(time) : null;
  return parts ? (Number(parts[1]) * 60 + Number(parts[2])) * 60_000 : undefined;
}

export type Chip =
  | { kind: "post"; key: string; at: number; task: ScheduledTask; movable: boolean }
  | { kind: "run"; key: string; at: number; run: JobExecution; outcome: RunOutcome }
  | { kind: "draft"; key: string; at: number; draft: TaskListItem };

// Which of a task's posts can be moved to another day: a post made once (it moves), and a
// weekly one (its weekday moves). A daily or interval task falls on every day anyway.
const movable = (task: ScheduledTask) => task.mode === "once" || task.mode === "weekly";

// The posts a task makes on the days shown: a once task on its day, a daily or weekly one
// on each of its days from today on, an interval task at its next run.
function postsOf(task: ScheduledTask, days: number[], today: number): Chip[] {
  const chip = (at: number): Chip => ({ kind: "post", key: `post:${task.id}:${dayOf(at)}`, at, task, movable: movable(task) });
  const first = days[0]!;
  const end = addDays(days[days.length - 1]!, 1);
  const inRange = (at: number | undefined) => at !== undefined && at >= first && at < end;
  switch (task.mode) {
    case "once": {
      const at = instant(task.runAt) ?? instant(task.nextRunAt);
      return inRange(at) ? [chip(at!)] : [];
    }
    case "daily":
    case "weekly": {
      const into = timeIntoDay(task.time);
      if (into === undefined) return [];
      return days
        .filter((day) => day >= today && (task.mode === "daily" || (task.weekdays ?? []).includes(weekdayOf(day))))
        .map((day) => chip(day + into));
    }
    default: {
      const at = instant(task.nextRunAt);
      return inRange(at) ? [chip(at!)] : [];
    }
  }
}

// Everything on the days shown, by day (local midnight), each day's in time order.
export function chipsByDay(
  days: number[],
  tasks: ScheduledTask[],
  runs: JobExecution[],
  drafts: TaskListItem[],
  today: number,
): Map<number, Chip[]> {
  const byDay = new Map<number, Chip[]>(days.map((day) => [day, []]));
  const put = (chip: Chip) => byDay.get(dayOf(chip.at))?.push(chip);
  for (const task of tasks) for (const chip of postsOf(task, days, today)) put(chip);
  for (const run of runs) {
    const at = instant(run.createdAt);
    if (at !== undefined) put({ kind: "run", key: `run:${run.id}`, at, run, outcome: runOutcome(run.status) });
  }
  for (const draft of drafts) {
    const at = instant(draft.nextDueAt);
    if (at !== undefined) put({ kind: "draft", key: `draft:${draft.definitionId}`, at, draft });
  }
  for (const chips of byDay.values()) chips.sort((a, b) => a.at - b.at);
  return byDay;
}

// The change that moves a post from the day it is on to `to`: a once post keeps its time
// of day; a weekly post's weekday becomes the new day's. Null when nothing would change or
// the week already has the post on that day.
export function movePatch(task: ScheduledTask, from: number, to: number): Record<string, unknown> | null {
  if (dayOf(from) === dayOf(to)) return null;
  if (task.mode === "once") {
    const at = instant(task.runAt) ?? instant(task.nextRunAt) ?? from;
    return { runAt: String(dayOf(to) + (at - dayOf(at))) };
  }
  if (task.mode === "weekly") {
    // A post already on that weekday stays as it is: moving onto it would merge the two.
    if ((task.weekdays ?? []).includes(weekdayOf(dayOf(to)))) return null;
    const moved = new Set((task.weekdays ?? []).filter((d) => d !== weekdayOf(dayOf(from))));
    moved.add(weekdayOf(dayOf(to)));
    const weekdays = [...moved].sort((a, b) => a - b);
    return { weekdays };
  }
  return null;
}
