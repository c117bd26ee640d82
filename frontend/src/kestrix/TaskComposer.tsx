import { useId, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { createTaskDraft, decideTaskDraft, previewTask, type TaskIntent, type TaskPreview } from "../ipc/kestrix";
import { Banner, Button, Checkbox, errorText, SelectField, StatusBadge, TextField, useDraft } from "../ui";
import { kestrix } from "./store";
import { intentFromForm, type ScheduleMode, type TaskForm } from "./intent";
import { localInputValue, when } from "./time";

const modes: ScheduleMode[] = ["once", "interval", "daily", "weekly"];
const weekdays = [1, 2, 3, 4, 5, 6, 7];

interface Draft {
  draftId: string;
  title: string;
  label: string;
  nextRun: string;
  warnings: string[];
}

// A new task: the user describes it, sees what the scheduler makes of it, keeps it as
// a draft, and confirms it. Nothing is scheduled before that confirmation.
// A file handed over to be published fills the form: its title names the task, its path
// is in what the run is told to do, and the time is tomorrow at nine, for the user to change.
export interface PublishPrefill {
  file: string;
  title: string;
}

function tomorrowAtNine(): number {
  const d = new Date();
  d.setDate(d.getDate() + 1);
  d.setHours(9, 0, 0, 0);
  return d.getTime();
}

// Ten minutes from now, on the minute: a default the user reads at a glance and keeps.
function inTenMinutes(): number {
  return Math.ceil((Date.now() + 10 * 60_000) / 60_000) * 60_000;
}

// Nine in the morning of a day chosen on the calendar, or ten minutes from now when that
// is already past.
function onDayAtNine(day: number): number {
  const d = new Date(day);
  d.setHours(9, 0, 0, 0);
  return d.getTime() > Date.now() ? d.getTime() : inTenMinutes();
}

// The form as it opens: empty, or filled from a file handed over to be published, its time
// on the day chosen on the calendar when there is one.
function freshForm(publish?: PublishPrefill, day?: number): TaskForm {
  return {
    name: publish ? t("handoff.publish.name", { title: publish.title }) : "",
    prompt: publish ? t("handoff.publish.prompt", { title: publish.title, file: publish.file }) : "",
    mode: "once",
    runAt: localInputValue(day !== undefined ? onDayAtNine(day) : publish ? tomorrowAtNine() : inTenMinutes()),
    intervalMinutes: "60",
    time: "09:00",
    weekdays: [1],
  };
}

export function TaskComposer({ publish, day, runnerStopped }: { publish?: PublishPrefill; day?: number; runnerStopped?: boolean }) {
  const [fresh, setFresh] = useState(() => freshForm(publish, day));
  // What the user changed stays while they look at another screen, over the form as it
  // opens (a handed-over file's form apart from the empty one); a time left untouched is
  // still ten minutes from when the form shows again.
  // A post started on a day of the calendar keeps that day, whatever was typed before.
  const [changed, setChanged] = useDraft<Partial<TaskForm>>(
    publish ? `kestrix.newTask:${publish.file}` : day !== undefined ? `kestrix.newTask:day:${day}` : "kestrix.newTask",
    {},
  );
  const form: TaskForm = { ...fresh, ...changed };
  const [invalid, setInvalid] = useState<{ field: keyof TaskForm; reason: string } | null>(null);
  const [preview, setPreview] = useState<{ intent: TaskIntent; result: TaskPreview } | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown } | null>(null);
  const promptId = useId();

  const set = (patch: Partial<TaskForm>) => {
    setChanged((current) => ({ ...current, ...patch }));
    setPreview(null);
    setInvalid(null);
  };
  const fieldError = (field: keyof TaskForm) =>
    invalid?.field === field ? t(`kestrix.task.${invalid.reason}.${field}` as MessageKey) : undefined;

  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  const onPreview = () =>
    run(async () => {
      const made = intentFromForm(form);
      if (!made.ok) {
        setInvalid({ field: made.field, reason: made.reason });
        return;
      }
      setPreview({ intent: made.intent, result: await previewTask(made.intent) });
    });

  const onDraft = () =>
    run(async () => {
      if (!preview) return;
      const created = await createTaskDraft(preview.intent, preview.result.previewToken);
      setDraft({
        draftId: created.draftId,
        title: String(created.definition?.title ?? preview.intent.name ?? ""),
        label: preview.result.normalized.previewLabel ?? "",
        nextRun: preview.result.previewRunAt,
        warnings: preview.result.policyWarnings,
      });
      setPreview(null);
      kestrix.announce(t("kestrix.task.drafted"));
      kestrix.refreshSoon();
    });

  const onDecide = (confirm: boolean) =>
    run(async () => {
      if (!draft) return;
      await decideTaskDraft(draft.draftId, confirm);
      setDraft(null);
      if (confirm) {
        // Scheduled: the next task starts empty, at a fresh time, in the same kind of schedule.
        setChanged(({ name: _name, prompt: _prompt, runAt: _runAt, ...kept }) => kept);
        setFresh(freshForm());
      }
      kestrix.announce(t(confirm ? "kestrix.task.confirmed" : "kestrix.task.discarded"));
      kestrix.refreshSoon();
    });

  const rejected = preview?.result.policyDecision === "reject";
  return (
    <section className="k-panel" aria-labelledby="k-new-task-title">
      <h2 id="k-new-task-title">{t("kestrix.task.newTitle")}</h2>
      {publish ? <p className="hint" role="status">{t("handoff.publish.prefilled", { title: publish.title })}</p> : null}
      {runnerStopped ? <p className="k-warning" role="note">{t("kestrix.task.runnerStopped")}</p> : null}
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{errorText(error.reason)}</Banner> : null}
      {draft ? (
        <div className="k-draft" role="region" aria-label={t("kestrix.task.draftTitle")}>
          <h3>{t("kestrix.task.draftTitle")}</h3>
          <p>{t("kestrix.task.draftBody", { title: draft.title || t("kestrix.task.untitled"), label: draft.label, when: when(draft.nextRun) })}</p>
          {draft.warnings.map((warning) => (
            <p key={warning} className="k-warning">{warning}</p>
          ))}
          <div className="k-actions">
            <Button variant="primary" busy={busy} onClick={() => void onDecide(true)}>
              {t("kestrix.task.confirm")}
            </Button>
            <Button busy={busy} onClick={() => void onDecide(false)}>
              {t("kestrix.task.discard")}
            </Button>
          </div>
        </div>
      ) : (
        <form
          className="k-task-form"
          noValidate
          onSubmit={(event) => {
            event.preventDefault();
            void onPreview();
          }}
        >
          <TextField label={t("kestrix.task.name")} value={form.name} onChange={(e) => set({ name: e.target.value })} />
          <div className="ui-field">
            <label htmlFor={promptId}>{t("kestrix.task.prompt")}</label>
            <textarea id={promptId} rows={3} value={form.prompt} onChange={(e) => set({ prompt: e.target.value })} aria-invalid={invalid?.field === "prompt" || undefined} />
            {fieldError("prompt") ? <p className="ui-field__error">{fieldError("prompt")}</p> : null}
          </div>
          <SelectField
            label={t("kestrix.task.mode")}
            value={form.mode}
            onChange={(e) => set({ mode: e.target.value as ScheduleMode })}
            choices={modes.map((m) => ({ value: m, label: t(`kestrix.mode.${m}` as MessageKey) }))}
          />
          {form.mode === "once" ? (
            <TextField label={t("kestrix.task.runAt")} value={form.runAt} onChange={(e) => set({ runAt: e.target.value })} hint={t("kestrix.task.runAtHint")} placeholder="2027-01-03 09:00" autoComplete="off" spellCheck={false} error={fieldError("runAt")} />
          ) : null}
          {form.mode === "interval" ? (
            <TextField label={t("kestrix.task.interval")} type="number" min={1} value={form.intervalMinutes} onChange={(e) => set({ intervalMinutes: e.target.value })} error={fieldError("intervalMinutes")} />
          ) : null}
          {form.mode === "daily" || form.mode === "weekly" ? (
            <TextField label={t("kestrix.task.time")} value={form.time} onChange={(e) => set({ time: e.target.value })} hint={t("kestrix.task.timeHint")} placeholder="09:00" autoComplete="off" spellCheck={false} error={fieldError("time")} />
          ) : null}
          {form.mode === "weekly" ? (
            <fieldset className="k-weekdays">
              <legend>{t("kestrix.task.weekdays")}</legend>
              {weekdays.map((day) => (
                <Checkbox
                  key={day}
                  label={t(`kestrix.weekday.${day}` as MessageKey)}
                  checked={form.weekdays.includes(day)}
                  onChange={(checked) => set({ weekdays: checked ? [...form.weekdays, day] : form.weekdays.filter((d) => d !== day) })}
                />
              ))}
              {fieldError("weekdays") ? <p className="ui-field__error">{fieldError("weekdays")}</p> : null}
            </fieldset>
          ) : null}
          <div className="k-actions">
            <Button type="submit" busy={busy}>
              {t("kestrix.task.preview")}
            </Button>
          </div>
          {preview ? (
            <div className="k-preview" role="region" aria-label={t("kestrix.task.previewTitle")}>
              <h3>{t("kestrix.task.previewTitle")}</h3>
              <p>
                <StatusBadge tone={rejected ? "error" : preview.result.policyDecision === "require_confirm" ? "warning" : "ok"}>
                  {t(`kestrix.policy.${rejected ? "reject" : preview.result.policyDecision === "require_confirm" ? "require_confirm" : "allow"}` as MessageKey)}
                </StatusBadge>{" "}
                {t("kestrix.task.previewBody", { label: preview.result.normalized.previewLabel ?? "", when: when(preview.result.previewRunAt) })}
              </p>
              {[...preview.result.rejectionReasons, ...preview.result.policyWarnings].map((line) => (
                <p key={line} className="k-warning">{line}</p>
              ))}
              <Button variant="primary" busy={busy} disabled={rejected} onClick={() => void onDraft()}>
                {t("kestrix.task.makeDraft")}
              </Button>
            </div>
          ) : null}
        </form>
      )}
    </section>
  );
}
