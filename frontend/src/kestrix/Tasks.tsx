import { useState } from "react";
import { t, type MessageKey } from "../i18n";
import { list } from "../i18n/format";
import { decideTaskDraft, removeScheduled, runScheduledNow, setScheduledEnabled, type ScheduledTask, type TaskListItem } from "../ipc/kestrix";
import { Button, DetailPane, kDrawnPage, EmptyState, ItemList, StatusBadge, Toolbar, ToolbarButton, errorText, showToast } from "../ui";
import { AddIcon, DeleteIcon, KestrixIcon, RetryIcon, SubmitIcon, type Icon } from "../ui/icons";
import { kestrix } from "./store";
import { when } from "./time";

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

const taskName = (task: ScheduledTask) => task.name || t("kestrix.task.untitled");

interface TaskAction {
  label: string;
  icon: Icon;
  danger?: boolean;
  work: () => Promise<unknown>;
  done: string;
}

function actionsOf(task: ScheduledTask): TaskAction[] {
  return [
    { label: t("kestrix.tasks.runNow"), icon: SubmitIcon, work: () => runScheduledNow(task.id), done: t("kestrix.tasks.ranNow") },
    { label: t(task.enabled ? "kestrix.tasks.disable" : "kestrix.tasks.enable"), icon: RetryIcon, work: () => setScheduledEnabled(task.id, !task.enabled), done: t("kestrix.tasks.toggled") },
    { label: t("kestrix.tasks.remove"), icon: DeleteIcon, danger: true, work: () => removeScheduled(task.id), done: t("kestrix.tasks.removed") },
  ];
}

// One action at a time on an item: the item's buttons say they are busy until it answers.
function useAct() {
  const [busy, setBusy] = useState<string | null>(null);
  const act = async (id: string, work: () => Promise<unknown>, done: string) => {
    setBusy(id);
    try {
      await work();
      kestrix.announce(done);
      kestrix.refreshSoon();
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setBusy(null);
    }
  };
  return { busy, act };
}

// The scheduled tasks, and the drafts someone else made (the assistant, in a chat) that
// wait for the user's word.
export function TaskList({
  tasks,
  drafts,
  selectedId,
  onSelect,
  onNew,
}: {
  tasks: ScheduledTask[];
  drafts: TaskListItem[];
  selectedId: string | undefined;
  onSelect: (task: ScheduledTask) => void;
  onNew: () => void;
}) {
  const { busy, act } = useAct();
  return (
    <section className="k-panel" aria-labelledby="k-tasks-title">
      <h2 id="k-tasks-title">{t("kestrix.tasks.title")}</h2>
      {drafts.length > 0 ? (
        <ul className="k-list k-drafts" aria-label={t("kestrix.tasks.drafts")}>
          {drafts.map((draft) => {
            const id = draft.draftId ?? draft.definitionId;
            return (
              <li key={draft.definitionId} className="k-item">
                <div className="k-item-main">
                  <span className="k-item-head">
                    <strong>{draft.title || t("kestrix.task.untitled")}</strong>
                    <StatusBadge tone="warning">{t("kestrix.tasks.awaiting")}</StatusBadge>
                  </span>
                  {draft.prompt ? <p className="k-text">{draft.prompt}</p> : null}
                </div>
                <div className="k-actions" role="group" aria-label={t("kestrix.tasks.actions", { name: draft.title })}>
                  <Button size="small" variant="primary" busy={busy === id} onClick={() => void act(id, () => decideTaskDraft(draft.definitionId, true), t("kestrix.task.confirmed"))}>
                    {t("kestrix.task.confirm")}
                  </Button>
                  <Button size="small" busy={busy === id} onClick={() => void act(id, () => decideTaskDraft(draft.definitionId, false), t("kestrix.task.discarded"))}>
                    {t("kestrix.task.discard")}
                  </Button>
                </div>
              </li>
            );
          })}
        </ul>
      ) : null}
      {tasks.length === 0 ? (
        <EmptyState icon={KestrixIcon} title={t("kestrix.tasks.empty")} action={{ label: t("kestrix.tasks.newFirst"), icon: AddIcon, onClick: onNew }} />
      ) : (
        <ItemList
          items={tasks}
          pageSize={kDrawnPage}
          keyOf={(task) => task.id}
          label={t("kestrix.tasks.list")}
          selectedKey={selectedId}
          onSelect={onSelect}
          className="k-list"
          rowClassName="k-item"
          rowAttributes={(task) => ({ "data-task-id": task.id })}
          row={(task) => (
            <span className="k-item-main">
              <span className="k-item-head">
                <strong>{taskName(task)}</strong>
                <StatusBadge tone={task.enabled ? "ok" : "neutral"}>{t(task.enabled ? "kestrix.tasks.enabled" : "kestrix.tasks.disabled")}</StatusBadge>
              </span>
              <span className="k-meta">{scheduleText(task)}</span>
              {task.nextRunAt ? <span className="k-meta">{t("kestrix.tasks.next", { when: when(task.nextRunAt) })}</span> : null}
            </span>
          )}
          actions={(task) => (
            <span className="k-actions" role="group" aria-label={t("kestrix.tasks.actions", { name: task.name })}>
              {actionsOf(task).map((action) => (
                <Button key={action.label} size="small" variant={action.danger ? "danger" : "secondary"} busy={busy === task.id} onClick={() => void act(task.id, action.work, action.done)}>
                  {action.label}
                </Button>
              ))}
            </span>
          )}
        />
      )}
    </section>
  );
}

// One scheduled task chosen: when it runs, how it last went, what it is told to do.
export function TaskDetail({ task, onClose }: { task: ScheduledTask; onClose: () => void }) {
  const { busy, act } = useAct();
  const facts: [string, string][] = [
    [t("kestrix.tasks.schedule"), scheduleText(task)],
    ...(task.nextRunAt ? [[t("kestrix.tasks.nextRun"), when(task.nextRunAt)] as [string, string]] : []),
    ...(task.lastRunAt ? [[t("kestrix.tasks.lastRun"), task.lastResult ? t("kestrix.tasks.lastRunResult", { when: when(task.lastRunAt), result: resultLabel(task.lastResult) }) : when(task.lastRunAt)] as [string, string]] : []),
  ];
  return (
    <DetailPane
      className="k-detail"
      title={taskName(task)}
      onClose={onClose}
      closeLabel={t("kestrix.close")}
      toolbar={
        <Toolbar label={t("kestrix.tasks.detailActions")}>
          {actionsOf(task).map((action) => (
            <ToolbarButton key={action.label} icon={action.icon} variant={action.danger ? "danger" : "secondary"} busy={busy === task.id} onClick={() => void act(task.id, action.work, action.done)}>
              {action.label}
            </ToolbarButton>
          ))}
        </Toolbar>
      }
    >
      <p>
        <StatusBadge tone={task.enabled ? "ok" : "neutral"}>{t(task.enabled ? "kestrix.tasks.enabled" : "kestrix.tasks.disabled")}</StatusBadge>
      </p>
      <dl className="k-facts">
        {facts.map(([label, value]) => (
          <div key={label} className="k-fact">
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {task.lastError ? <p className="k-error">{errorText(task.lastError)}</p> : null}
      {task.prompt ? (
        <>
          <h3>{t("kestrix.task.prompt")}</h3>
          <p className="k-detail__text">{task.prompt}</p>
        </>
      ) : null}
    </DetailPane>
  );
}
