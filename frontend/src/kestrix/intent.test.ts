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
    ["2030-01-02 03:04", new Date(2030, 0, 2, 3, 4, 0)],
    ["2030-1-2 3:04:05", new Date(2030, 0, 2, 3, 4, 5)],
    ["2030/01/02 03:04", new Date(2030, 0, 2, 3, 4, 0)],
    ["2030-01-02T03:04:05", new Date(2030, 0, 2, 3, 4, 5)],
    // As a Chinese input method types it: full-width digits, marks and space.
    ["\uff12\uff10\uff13\uff10\uff0d\uff10\uff11\uff0d\uff10\uff12\u3000\uff10\uff13\uff1a\uff10\uff14", new Date(2030, 0, 2, 3, 4, 0)],
  ])("reads the typed moment %s in local time", (typed, at) => {
    expect(fromLocalInput(typed)).toBe(at.getTime());
  });

  it.each(["2030-02-30 09:00", "2030-01-02 24:00", "2030-01-02", "01/02/2030, 09:00 AM", "2030-01-02 9:5", "tomorrow"])(
    "takes %s for no moment",
    (typed) => {
      expect(fromLocalInput(typed)).toBeUndefined();
    },
  );

  it("shows a moment the way it is typed, seconds only when there are any", () => {
    expect(localInputValue(new Date(2030, 0, 2, 3, 4, 0).getTime())).toBe("2030-01-02 03:04");
    expect(localInputValue(new Date(2030, 0, 2, 3, 4, 5).getTime())).toBe("2030-01-02 03:04:05");
  });

  it("reads a typed time of day, an hour of one digit too", () => {
    const result = intentFromForm({ ...base, mode: "daily", time: " 9:30 " });
    expect(result.ok && result.intent.time).toBe("09:30");
  });

  it.each([
    [{ prompt: "  " }, "prompt", "required"],
    [{ mode: "once", runAt: "" }, "runAt", "required"],
    [{ mode: "once", runAt: "tomorrow" }, "runAt", "invalid"],
    [{ mode: "interval", intervalMinutes: "0" }, "intervalMinutes", "invalid"],
    [{ mode: "interval", intervalMinutes: "1.5" }, "intervalMinutes", "invalid"],
    [{ mode: "daily", time: "24:00" }, "time", "invalid"],
    [{ mode: "daily", time: "9 AM" }, "time", "invalid"],
    [{ mode: "daily", time: "" }, "time", "required"],
    [{ mode: "weekly", time: "08:30", weekdays: [] }, "weekdays", "required"],
  ] as const)("refuses %o at %s (%s)", (patch, field, reason) => {
    expect(intentFromForm({ ...base, ...patch } as TaskForm)).toEqual({ ok: false, field, reason });
  });

  it("sends weekly days in order", () => {
    const result = intentFromForm({ ...base, mode: "weekly", time: "08:30", weekdays: [5, 1, 3] });
    expect(result.ok && result.intent.weekdays).toEqual([1, 3, 5]);
  });
});
