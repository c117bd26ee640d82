import { useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from "react";
import { language, t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { updateTask, type JobExecution, type ScheduledTask, type TaskListItem } from "../ipc/kestrix";
import { Button, IconButton, StatusBadge, ToggleGroup, errorText, showToast, useDraft, type Tone } from "../ui";
import { AddIcon, EarlierIcon, LaterIcon } from "../ui/icons";
import { addDays, chipsByDay, dayOf, movePatch, stepAnchor, visibleDays, type CalendarView, type Chip } from "./calendar";
import { kestrix } from "./store";

const outcomeTones: Record<string, Tone> = { done: "ok", failed: "error", stopped: "neutral", retrying: "warning", active: "warning" };

const dayFormat = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(language(), options);
const dayName = (day: number) => dayFormat({ month: "long", day: "numeric", weekday: "long" }).format(day);
const timeText = (at: number) => dayFormat({ hour: "2-digit", minute: "2-digit" }).format(at);

function rangeText(view: CalendarView, days: number[], anchor: number): string {
  if (view === "month") return dayFormat({ year: "numeric", month: "long" }).format(anchor);
  return dayFormat({ year: "numeric", month: "short", day: "numeric" }).formatRange(days[0]!, days[days.length - 1]!);
}

// The local day as "2027-01-04", for whatever finds a day by its date.
const localDate = (day: number) => {
  const d = new Date(day);
  return `${d.getFullYear()}-${String(d.getMonth() + 1).padStart(2, "0")}-${String(d.getDate()).padStart(2, "0")}`;
};

const chipTitle = (chip: Chip): string => {
  if (chip.kind === "post") return chip.task.name || t("kestrix.task.untitled");
  if (chip.kind === "run") return chip.run.title ? backendText(chip.run.title) : t("kestrix.task.untitled");
  return chip.draft.title || t("kestrix.task.untitled");
};

const chipState = (chip: Chip): { tone: Tone; label: string } => {
  if (chip.kind === "post") return chip.task.enabled ? { tone: "neutral" as Tone, label: t("kestrix.calendar.scheduled") } : { tone: "neutral", label: t("kestrix.tasks.disabled") };
  if (chip.kind === "draft") return { tone: "warning", label: t("kestrix.tasks.awaiting") };
  return { tone: outcomeTones[chip.outcome] ?? "neutral", label: t(`kestrix.calendar.run.${chip.outcome}` as MessageKey) };
};

// The week or month of posts: each day's scheduled posts, the runs that made drafts or
// failed, and the drafts waiting for a word, each a chip that opens it. A post is moved to
// another day by dragging its chip there, or with Alt and an arrow key: a real update of
// its task, over the version shown. Each day's "+" starts a new post on that day.
export function Calendar({
  tasks,
  runs,
  drafts,
  definitions,
  onOpenTask,
  onOpenRun,
  onOpenDraft,
  onNewOn,
}: {
  tasks: ScheduledTask[];
  runs: JobExecution[];
  drafts: TaskListItem[];
  definitions: TaskListItem[];
  onOpenTask: (task: ScheduledTask) => void;
  onOpenRun: (run: JobExecution) => void;
  onOpenDraft: (draft: TaskListItem) => void;
  onNewOn: (day: number) => void;
}) {
  const [view, setView] = useDraft<CalendarView>("kestrix.calendar.view", "week");
  const [anchor, setAnchor] = useState(() => dayOf(Date.now()));
  const [moving, setMoving] = useState<string | null>(null);
  const dragged = useRef<Extract<Chip, { kind: "post" }> | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const today = dayOf(Date.now());
  const days = useMemo(() => visibleDays(view, anchor), [view, anchor]);
  const byDay = useMemo(() => chipsByDay(days, tasks, runs, drafts, today), [days, tasks, runs, drafts, today]);
  const month = new Date(anchor).getMonth();

  const move = async (chip: Extract<Chip, { kind: "post" }>, to: number) => {
    const patch = movePatch(chip.task, chip.at, to);
    const definition = definitions.find((d) => d.sourceTaskId === chip.task.id && !d.requiresConfirmation);
    if (!patch || !definition) {
      if (!patch && dayOf(chip.at) !== dayOf(to)) showToast({ tone: "info", text: t("kestrix.calendar.alreadyThere") });
      return;
    }
    setMoving(chip.task.id);
    try {
      await updateTask(definition.definitionId, patch, "moved in the posting calendar", chip.task.updatedAt);
      kestrix.announce(t("kestrix.calendar.moved", { name: chipTitle(chip), day: dayName(to) }));
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setMoving(null);
      kestrix.refreshSoon();
    }
  };

  const onChipKey = (chip: Chip) => (event: KeyboardEvent<HTMLButtonElement>) => {
    if (chip.kind !== "post" || !chip.movable || !event.altKey) return;
    const step = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -7, ArrowDown: 7 }[event.key];
    if (step === undefined) return;
    event.preventDefault();
    void move(chip, addDays(dayOf(chip.at), step));
  };

  const drop = (day: number) => (event: DragEvent<HTMLElement>) => {
    event.preventDefault();
    setOver(null);
    const chip = dragged.current;
    dragged.current = null;
    if (chip) void move(chip, day);
  };

  return (
    <section className="k-panel k-calendar" aria-labelledby="k-calendar-title" data-view={view}>
      <div className="k-panel-head k-calendar__head">
        <h2 id="k-calendar-title">{t("kestrix.calendar.title")}</h2>
        <span className="k-calendar__range" aria-live="polite">{rangeText(view, days, anchor)}</span>
        <span className="k-calendar__nav">
          <IconButton label={t(view === "week" ? "kestrix.calendar.prevWeek" : "kestrix.calendar.prevMonth")} icon={EarlierIcon} onClick={() => setAnchor(stepAnchor(view, anchor, -1))} />
          <Button size="small" onClick={() => setAnchor(today)}>
            {t("kestrix.calendar.today")}
          </Button>
          <IconButton label={t(view === "week" ? "kestrix.calendar.nextWeek" : "kestrix.calendar.nextMonth")} icon={LaterIcon} onClick={() => setAnchor(stepAnchor(view, anchor, 1))} />
        </span>
        <ToggleGroup
          label={t("kestrix.calendar.view")}
          value={view}
          onChange={(next) => setView(next as CalendarView)}
          choices={[
            { value: "week", label: t("kestrix.calendar.week") },
            { value: "month", label: t("kestrix.calendar.month") },
          ]}
        />
      </div>
      <p className="hint">{t("kestrix.calendar.hint")}</p>
      <ol className="k-calendar__days" aria-label={t("kestrix.calendar.days")}>
        {days.map((day) => {
          const chips = byDay.get(day) ?? [];
          const outside = view === "month" && new Date(day).getMonth() !== month;
          const classes = ["k-day", day === today ? "k-day--today" : "", outside ? "k-day--outside" : "", over === day ? "k-day--over" : ""].filter(Boolean).join(" ");
          return (
            <li
              key={day}
              className={classes}
              data-date={localDate(day)}
              aria-label={dayName(day)}
              aria-current={day === today ? "date" : undefined}
              onDragOver={(event) => {
                if (!dragged.current) return;
                event.preventDefault();
                event.dataTransfer.dropEffect = "move";
                setOver(day);
              }}
              onDragLeave={() => setOver((now) => (now === day ? null : now))}
              onDrop={drop(day)}
            >
              <div className="k-day__head">
                <span className="k-day__weekday">{dayFormat({ weekday: "short" }).format(day)}</span>
                <span className="k-day__date">{new Date(day).getDate()}</span>
                <IconButton label={t("kestrix.calendar.newOn", { day: dayName(day) })} icon={AddIcon} onClick={() => onNewOn(day)} />
              </div>
              {chips.length > 0 ? (
                <ul className="k-day__chips">
                  {chips.map((chip) => {
                    const state = chipState(chip);
                    const title = chipTitle(chip);
                    const draggable = chip.kind === "post" && chip.movable;
                    return (
                      <li key={chip.key}>
                        <button
                          type="button"
                          className={`k-chip k-chip--${chip.kind} k-chip--${state.tone}`}
                          data-chip={chip.kind}
                          data-task-id={chip.kind === "post" ? chip.task.id : undefined}
                          data-run-id={chip.kind === "run" ? chip.run.id : undefined}
                          aria-busy={chip.kind === "post" && moving === chip.task.id ? true : undefined}
                          aria-label={t(draggable ? "kestrix.calendar.chipMovable" : "kestrix.calendar.chip", { name: title, time: timeText(chip.at), state: state.label })}
                          draggable={draggable}
                          onDragStart={(event) => {
                            if (chip.kind !== "post") return;
                            dragged.current = chip;
                            event.dataTransfer.effectAllowed = "move";
                            event.dataTransfer.setData("text/plain", title);
                          }}
                          onDragEnd={() => {
                            dragged.current = null;
                            setOver(null);
                          }}
                          onKeyDown={onChipKey(chip)}
                          onClick={() => {
                            if (chip.kind === "post") onOpenTask(chip.task);
                            else if (chip.kind === "run") onOpenRun(chip.run);
                            else onOpenDraft(chip.draft);
                          }}
                        >
                          <span className="k-chip__time">{timeText(chip.at)}</span>
                          <span className="k-chip__title">{title}</span>
                          <StatusBadge tone={state.tone}>{state.label}</StatusBadge>
                        </button>
                      </li>
                    );
                  })}
                </ul>
              ) : null}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
