import { LiveMessage } from "../ui/LiveMessage";
import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../app/useLanguage";
import { useRouteParams } from "../app/routes";
import { t } from "../i18n";
import { Advanced, Banner, Button, errorText, ListDetail, Toolbar, ToolbarButton } from "../ui";
import { AddIcon } from "../ui/icons";
import { Profile } from "./Profile";
import { Calendar } from "./Calendar";
import { RunnerBar, RunnerSettings } from "./Runner";
import { RunDetail, RunList } from "./Runs";
import { kestrix, useKestrix } from "./store";
import { TaskComposer } from "./TaskComposer";
import { TaskDetail, TaskList } from "./Tasks";
import "./kestrix.css";

type Chosen = { kind: "task" | "run"; id: string } | null;

// The posts as a calendar of days, the runner's state above it; the tasks and their runs
// as lists below it; beside them the one chosen, or a new post being described (on the
// day whose "+" was pressed). The creator's profile below, and the runner's own settings
// folded under Advanced.
export function KestrixScreen() {
  useLanguage();
  const state = useKestrix();
  const [chosen, setChosen] = useState<Chosen>(null);
  // The day a new post was started on from the calendar; none for the toolbar's "new".
  const [newDay, setNewDay] = useState<number | undefined>(undefined);
  const detailRef = useRef<HTMLDivElement>(null);
  const params = useRouteParams();
  const publish = params.get("publish");
  const publishTitle = params.get("title");
  const unread = state.statusUnread ?? state.listsUnread;
  // A file handed over to be published is described as a new task, whatever was chosen.
  useEffect(() => {
    if (publish) setChosen(null);
  }, [publish]);
  const task = chosen?.kind === "task" ? state.tasks.find((entry) => entry.id === chosen.id) : undefined;
  const run = chosen?.kind === "run" ? state.runs.find((entry) => entry.id === chosen.id) : undefined;

  // A new task is described where the chosen item was shown, its name field first.
  const newTask = (day?: number) => {
    setChosen(null);
    setNewDay(day);
    requestAnimationFrame(() => {
      detailRef.current?.scrollIntoView({ block: "nearest" });
      detailRef.current?.querySelector<HTMLInputElement>("input")?.focus();
    });
  };
  // An item opened from the calendar is shown in the detail pane below it, brought into
  // view. One chosen in the lists is shown beside them: the page stays where it is, so the
  // row under the pointer stays there for a double click's second click.
  const open = (next: Chosen) => {
    setChosen(next);
    requestAnimationFrame(() => detailRef.current?.scrollIntoView({ block: "nearest" }));
  };
  const close = () => setChosen(null);
  const runnerStopped = state.status?.enabled === false;

  return (
    <section className="kestrix" aria-labelledby="kestrix-title">
      <h1 id="kestrix-title">{t("kestrix.title")}</h1>
      {unread ? (
        <Banner tone="error" actions={<Button onClick={kestrix.readAll}>{t("ui.retry")}</Button>}>
          {errorText(unread.reason)}
        </Banner>
      ) : null}
      <RunnerBar status={state.status} unread={state.statusUnread !== null} />
      <Toolbar label={t("kestrix.toolbar")}>
        <ToolbarButton variant="primary" icon={AddIcon} onClick={() => newTask()}>
          {t("kestrix.task.newTitle")}
        </ToolbarButton>
      </Toolbar>
      <Calendar
        tasks={state.tasks}
        runs={state.runs}
        drafts={state.drafts}
        definitions={state.definitions}
        onOpenTask={(entry) => open({ kind: "task", id: entry.id })}
        onOpenRun={(entry) => open({ kind: "run", id: entry.id })}
        onOpenDraft={() => document.querySelector(".k-drafts")?.scrollIntoView({ block: "center" })}
        onNewOn={newTask}
      />
      <ListDetail
        label={t("kestrix.tasks.title")}
        list={
          state.listsRead || state.listsUnread === null ? (
            <>
              <TaskList tasks={state.tasks} drafts={state.drafts} selectedId={task?.id} onSelect={(entry) => setChosen({ kind: "task", id: entry.id })} onNew={() => newTask()} />
              <RunList runs={state.runs} selectedId={run?.id} onSelect={(entry) => setChosen({ kind: "run", id: entry.id })} />
            </>
          ) : null
        }
        detail={
          <div ref={detailRef} className="k-column">
            {task ? (
              <TaskDetail task={task} onClose={close} />
            ) : run ? (
              <RunDetail run={run} taskId={state.definitions.find((d) => d.definitionId === run.definitionId)?.sourceTaskId ?? undefined} onClose={close} />
            ) : (
              <TaskComposer
                key={`${publish ?? ""}|${newDay ?? ""}`}
                publish={publish ? { file: publish, title: publishTitle || publish } : undefined}
                day={newDay}
                runnerStopped={runnerStopped}
              />
            )}
          </div>
        }
      />
      <Profile announce={kestrix.announce} />
      <Advanced id="kestrix">
        <RunnerSettings status={state.status} />
      </Advanced>
      <LiveMessage text={state.announcement} />
    </section>
  );
}
