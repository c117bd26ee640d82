import { describe, expect, it } from "vitest";
import { intentFromForm, type TaskForm } from "./intent";
import { fromLocalInput, localInputValue } from "./time";

const base: TaskForm = { name: "", prompt: "write the digest", mode: "once", runAt: "", intervalMinutes: "60", time: "09:00", weekdays: [] };

describe("the task form's intent", () => {
  it("is made by the user's own form, so it never asks for a review docket", () => {
    const result = intentFromForm({ ...base, mode: "interval", name: " Digest " });
    expect(result).toEqual({ ok: true, intent: { prompt: "write the digest", mode: "interval", creatorMode: "ui-manual", name: "Digest", intervalMinutes: 60 } });
  });

  it("reads a one-time run in local time, to the second", () => {
    const at = new Date(2030, 0, 2, 3, 4, 5).getTime();
    expect(fromLocalInput(localInputValue(at))).toBe(at);
    const result = intentFromForm({ ...base, runAt: localInputValue(at) });
    expect(result.ok && result.intent.runAt).toBe(String(at));
  });

  it.each([
    [{ prompt: "  " }, "prompt", "required"],
    [{ mode: "once", runAt: "" }, "runAt", "required"],
    [{ mode: "once", runAt: "tomorrow" }, "runAt", "invalid"],
    [{ mode: "interval", intervalMinutes: "0" }, "intervalMinutes", "invalid"],
    [{ mode: "interval", intervalMinutes: "1.5" }, "intervalMinutes", "invalid"],
    [{ mode: "daily", time: "24:00" }, "time", "invalid"],
    [{ mode: "weekly", time: "08:30", weekdays: [] }, "weekdays", "required"],
  ] as const)("refuses %o at %s (%s)", (patch, field, reason) => {
    expect(intentFromForm({ ...base, ...patch } as TaskForm)).toEqual({ ok: false, field, reason });
  });

  it("sends weekly days in order", () => {
    const result = intentFromForm({ ...base, mode: "weekly", time: "08:30", weekdays: [5, 1, 3] });
    expect(result.ok && result.intent.weekdays).toEqual([1, 3, 5]);
  });
});
