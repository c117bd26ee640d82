// The task form's fields turned into the intent the back end previews. What the user
// typed is checked here only as far as the form can tell (a time that is a time); the
// schedule's own rules are the back end's, and its words are shown as they are.
import type { TaskIntent } from "../ipc/kestrix";
import { fromLocalInput, timeOfDay } from "./time";

export type ScheduleMode = "once" | "interval" | "daily" | "weekly";

export interface TaskForm {
  name: string;
  prompt: string;
  mode: ScheduleMode;
  runAt: string;
  intervalMinutes: string;
  time: string;
  weekdays: number[];
}

export type IntentResult = { ok: true; intent: TaskIntent } | { ok: false; field: keyof TaskForm; reason: "required" | "invalid" };

export function intentFromForm(form: TaskForm): IntentResult {
  if (!form.prompt.trim()) return { ok: false, field: "prompt", reason: "required" };
  const intent: TaskIntent = {
    prompt: form.prompt.trim(),
    mode: form.mode,
    // Made here, in front of the user, who confirms it next: no review docket is raised.
    creatorMode: "ui-manual",
  };
  if (form.name.trim()) intent.name = form.name.trim();
  switch (form.mode) {
    case "once": {
      const ms = fromLocalInput(form.runAt);
      if (ms === undefined) return { ok: false, field: "runAt", reason: form.runAt ? "invalid" : "required" };
      intent.runAt = String(ms);
      break;
    }
    case "interval": {
      const minutes = Number(form.intervalMinutes);
      if (!Number.isInteger(minutes) || minutes < 1) return { ok: false, field: "intervalMinutes", reason: "invalid" };
      intent.intervalMinutes = minutes;
      break;
    }
    case "daily":
    case "weekly": {
      const time = timeOfDay(form.time);
      if (!time) return { ok: false, field: "time", reason: form.time.trim() ? "invalid" : "required" };
      intent.time = time;
      if (form.mode === "weekly") {
        if (form.weekdays.length === 0) return { ok: false, field: "weekdays", reason: "required" };
        intent.weekdays = [...form.weekdays].sort((a, b) => a - b);
      }
      break;
    }
  }
  return { ok: true, intent };
}
