import { describe, expect, it } from "vitest";
import type { ScheduledTask } from "../ipc/kestrix";
import { chipsByDay, movePatch, visibleDays, weekdayOf } from "./calendar";

const at = (y: number, m: number, d: number, h = 0, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const task = (patch: Partial<ScheduledTask>): ScheduledTask => ({
  id: "t", name: "早餐", enabled: true, mode: "once", prompt: "", intervalMinutes: null, time: null, weekdays: null,
  runAt: null, nextRunAt: null, lastRunAt: null, lastResult: null, lastError: null, updatedAt: "1", ...patch,
});

describe("the calendar's days", () => {
  it("shows a week from its Monday and a month as whole weeks", () => {
    const week = visibleDays("week", at(2027, 1, 3, 15));
    expect(week[0]).toBe(at(2026, 12, 28));
    expect(week).toHaveLength(7);
    expect(weekdayOf(week[6]!)).toBe(7);
    // February 2027 starts on a Monday and has four weeks; March 2027 needs five.
    expect(visibleDays("month", at(2027, 2, 10))).toHaveLength(28);
    const march = visibleDays("month", at(2027, 3, 10));
    expect(march).toHaveLength(35);
    expect(march[0]).toBe(at(2027, 3, 1));
  });

  it("puts each task's posts on their days", () => {
    const days = visibleDays("week", at(2027, 1, 6));
    const today = at(2027, 1, 6);
    const byDay = chipsByDay(
      days,
      [
        task({ id: "once", runAt: String(at(2027, 1, 5, 10)) }),
        task({ id: "weekly", mode: "weekly", time: "08:30", weekdays: [1, 5, 7] }),
        task({ id: "daily", mode: "daily", time: "21:00" }),
      ],
      [],
      [],
      today,
    );
    const ids = (day: number) => (byDay.get(day) ?? []).map((chip) => (chip.kind === "post" ? chip.task.id : chip.kind));
    expect(ids(at(2027, 1, 4))).toEqual([]); // Monday, before today: the weekly post is past
    expect(ids(at(2027, 1, 5))).toEqual(["once"]);
    expect(ids(at(2027, 1, 6))).toEqual(["daily"]);
    expect(ids(at(2027, 1, 8))).toEqual(["weekly", "daily"]);
    expect(ids(at(2027, 1, 10))).toEqual(["weekly", "daily"]);
  });
});

describe("moving a post", () => {
  it.each([
    { name: "a once post keeps its time of day", task: task({ runAt: String(at(2027, 1, 5, 10, 30)) }), from: at(2027, 1, 5, 10, 30), to: at(2027, 1, 9), patch: { runAt: String(at(2027, 1, 9, 10, 30)) } },
    { name: "a weekly post's weekday moves", task: task({ mode: "weekly", time: "09:00", weekdays: [1, 3] }), from: at(2027, 1, 4, 9), to: at(2027, 1, 8), patch: { weekdays: [3, 5] } },
    { name: "a weekly post onto a day it already has stays", task: task({ mode: "weekly", time: "09:00", weekdays: [1, 3] }), from: at(2027, 1, 4, 9), to: at(2027, 1, 6), patch: null },
    { name: "a daily post does not move", task: task({ mode: "daily", time: "09:00" }), from: at(2027, 1, 4, 9), to: at(2027, 1, 6), patch: null },
    { name: "a post dropped on its own day does not move", task: task({ runAt: String(at(2027, 1, 5, 10)) }), from: at(2027, 1, 5, 10), to: at(2027, 1, 5), patch: null },
  ])("$name", ({ task: moved, from, to, patch }) => {
    expect(movePatch(moved, from, to)).toEqual(patch);
  });
});
