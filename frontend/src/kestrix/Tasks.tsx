import { useId, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { list } from "../i18n/format";
import {
  createTaskDraft,
  decideTaskDraft,
  previewTask,
  removeScheduled,
  runScheduledNow,
  setScheduledEnabled,
  type ScheduledTask,
  type TaskIntent,
  type TaskListItem,
  type TaskPreview,
} from "../ipc/kestrix";
import { Banner, Button, Checkbox, errorText, SelectField, StatusBadge, TextField } from "../ui";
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

export function TaskComposer({
  announce,
  onChanged,
  publish,
}: {
  announce: (text: string) => void;
  onChanged: () => void;
  publish?: PublishPrefill;
}) {
  const [form, setForm] = useState<TaskForm>(() => ({
    name: publish ? t("handoff.publish.name", { title: publish.title }) : "",
    prompt: publish ? t("handoff.publish.prompt", { title: publish.title, file: publish.file }) : "",
    mode: "once",
    runAt: localInputValue(publish ? tomorrowAtNine() : Date.now() + 10 * 60_000),
    intervalMinutes: "60",
    time: "09:00",
    weekdays: [1],
  }));
  const [invalid, setInvalid] = useState<{ field: keyof TaskForm; reason: string } | null>(null);
  const [preview, setPreview] = useState<{ intent: TaskIntent; result: TaskPreview } | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const promptId = useId();

  const set = (patch: Partial<TaskForm>) => {
    setForm((current) => ({ ...current, ...patch }));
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
      setError(errorText(reason));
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
      announce(t("kestrix.task.drafted"));
      onChanged();
    });

  const onDecide = (confirm: boolean) =>
    run(async () => {
      if (!draft) return;
      await decideTaskDraft(draft.draftId, confirm);
      setDraft(null);
      if (confirm) set({ prompt: "", name: "", runAt: localInputValue(Date.now() + 10 * 60_000) });
      announce(t(confirm ? "kestrix.task.confirmed" : "kestrix.task.discarded"));
      onChanged();
    });

  const rejected = preview?.result.policyDecision === "reject";
  return (
    <section className="k-panel" aria-labelledby="k-new-task-title">
      <h2 id="k-new-task-title">{t("kestrix.task.newTitle")}</h2>
      {publish ? <p className="hint" role="status">{t("handoff.publish.prefilled", { title: publish.title })}</p> : null}
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{error}</Banner> : null}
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
            <TextField label={t("kestrix.task.runAt")} type="datetime-local" step={1} value={form.runAt} onChange={(e) => set({ runAt: e.target.value })} error={fieldError("runAt")} />
          ) : null}
          {form.mode === "interval" ? (
            <TextField label={t("kestrix.task.interval")} type="number" min={1} value={form.intervalMinutes} onChange={(e) => set({ intervalMinutes: e.target.value })} error={fieldError("intervalMinutes")} />
          ) : null}
          {form.mode === "daily" || form.mode === "weekly" ? (
            <TextField label={t("kestrix.task.time")} type="time" value={form.time} onChange={(e) => set({ time: e.target.value })} error={fieldError("time")} />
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

function resultLabel(result: string | null): string {
  if (!result) return "";
  const key = `kestrix.result.${result}` as MessageKey;
  const text = t(key);
  return text === key ? result : text;
}

function scheduleText(task: ScheduledTask): string {
  switch (task.mode) {
    case "once":
      return t("kestrix.schedule.once", { when: when(task.runAt) });
    case "interval":
      return t("kestrix.schedule.interval", { minutes: task.intervalMinutes ?? "" });
    case "daily":
      return t("kestrix.schedule.daily", { time: task.time ?? "" });
    case "weekly":
      return t("kestrix.schedule.weekly", { days: list((task.weekdays ?? []).map((d) => t(`kestrix.weekday.${d}` as MessageKey))), time: task.time ?? "" });
    default:
      return task.mode;
  }
}

// The scheduled tasks, and the drafts someone else made (the assistant, in a chat) that
// wait for the user's word.
export function TaskList({
  tasks,
  drafts,
  announce,
  onChanged,
}: {
  tasks: ScheduledTask[];
  drafts: TaskListItem[];
  announce: (text: string) => void;
  onChanged: () => void;
}) {
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const act = async (id: string, work: () => Promise<unknown>, done: string) => {
    setBusy(id);
    setError(null);
    try {
      await work();
      announce(done);
      onChanged();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(null);
    }
  };
  return (
    <section className="k-panel" aria-labelledby="k-tasks-title">
      <h2 id="k-tasks-title">{t("kestrix.tasks.title")}</h2>
      {error ? <Banner tone="error" onDismiss={() => setError(null)}>{error}</Banner> : null}
      {drafts.length > 0 ? (
        <ul className="k-list" aria-label={t("kestrix.tasks.drafts")}>
          {drafts.map((draft) => {
            const id = draft.draftId ?? draft.definitionId;
            return (
              <li key={draft.definitionId} className="k-item">
                <div className="k-item-main">
                  <strong>{draft.title || t("kestrix.task.untitled")}</strong>
                  <StatusBadge tone="warning">{t("kestrix.tasks.awaiting")}</StatusBadge>
                  {draft.prompt ? <p className="k-text">{draft.prompt}</p> : null}
                </div>
                <div className="k-actions" role="group" aria-label={t("kestrix.tasks.actions", { name: draft.title })}>
                  <Button variant="primary" busy={busy === id} onClick={() => void act(id, () => decideTaskDraft(draft.definitionId, true), t("kestrix.task.confirmed"))}>
                    {t("kestrix.task.confirm")}
                  </Button>
                  <Button busy={busy === id} onClick={() => void act(id, () => decideTaskDraft(draft.definitionId, false), t("kestrix.task.discarded"))}>
                    {t("kestrix.task.discard")}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
      {tasks.length === 0 ? <p className="hint">{t("kestrix.tasks.empty")}</p> : (
        <ul className="k-list" aria-label={t("kestrix.tasks.list")}>
          {tasks.map((task) => (
            <li key={task.id} className="k-item" data-task-id={task.id}>
              <div className="k-item-main">
                <strong>{task.name || t("kestrix.task.untitled")}</strong>
                <StatusBadge tone={task.enabled ? "ok" : "neutral"}>{t(task.enabled ? "kestrix.tasks.enabled" : "kestrix.tasks.disabled")}</StatusBadge>
                <span className="k-meta">{scheduleText(task)}</span>
                {task.nextRunAt ? <span className="k-meta">{t("kestrix.tasks.next", { when: when(task.nextRunAt) })}</span> : null}
                {task.lastRunAt ? (
                  <span className="k-meta">{t("kestrix.tasks.last", { when: when(task.lastRunAt), result: resultLabel(task.lastResult) })}</span>
                ) : null}
                {task.lastError ? <p className="k-error">{errorText(task.lastError)}</p> : null}
              </div>
              <div className="k-actions" role="group" aria-label={t("kestrix.tasks.actions", { name: task.name })}>
                <Button busy={busy === task.id} onClick={() => void act(task.id, () => runScheduledNow(task.id), t("kestrix.tasks.ranNow"))}>
                  {t("kestrix.tasks.runNow")}
                </Button>
                <Button busy={busy === task.id} onClick={() => void act(task.id, () => setScheduledEnabled(task.id, !task.enabled), t("kestrix.tasks.toggled"))}>
                  {t(task.enabled ? "kestrix.tasks.disable" : "kestrix.tasks.enable")}
                </Button>
                <Button variant="danger" busy={busy === task.id} onClick={() => void act(task.id, () => removeScheduled(task.id), t("kestrix.tasks.removed"))}>
                  {t("kestrix.tasks.remove")}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
