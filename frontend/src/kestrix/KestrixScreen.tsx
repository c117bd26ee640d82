import { useEffect, useRef, useState } from "react";
import { useLanguage } from "../app/useLanguage";
import { useRouteParams } from "../app/routes";
import { t } from "../i18n";
import { Banner, Button, errorText, ListDetail, Toolbar, ToolbarButton } from "../ui";
import { AddIcon } from "../ui/icons";
import { Profile } from "./Profile";
import { Runner } from "./Runner";
import { RunDetail, RunList } from "./Runs";
import { kestrix, useKestrix } from "./store";
import { TaskComposer } from "./TaskComposer";
import { TaskDetail, TaskList } from "./Tasks";
import "./kestrix.css";

type Chosen = { kind: "task" | "run"; id: string } | null;

// The tasks and their runs as a list; beside them the one chosen, or a new task being
// described. The runner and the creator's profile below.
export function KestrixScreen() {
  useLanguage();
  const state = useKestrix();
  const [chosen, setChosen] = useState<Chosen>(null);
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
  const newTask = () => {
    setChosen(null);
    requestAnimationFrame(() => detailRef.current?.querySelector<HTMLInputElement>("input")?.focus());
  };
  const close = () => setChosen(null);

  return (
    <section className="kestrix" aria-labelledby="kestrix-title">
      <h1 id="kestrix-title">{t("kestrix.title")}</h1>
      {unread ? (
        <Banner tone="error" actions={<Button onClick={kestrix.readAll}>{t("ui.retry")}</Button>}>
          {errorText(unread.reason)}
        </Banner>
      ) : null}
      <Toolbar label={t("kestrix.toolbar")}>
        <ToolbarButton variant="primary" icon={AddIcon} onClick={newTask}>
          {t("kestrix.task.newTitle")}
        </ToolbarButton>
      </Toolbar>
      <ListDetail
        label={t("kestrix.tasks.title")}
        list={
          state.listsRead || state.listsUnread === null ? (
            <>
              <TaskList tasks={state.tasks} drafts={state.drafts} selectedId={task?.id} onSelect={(entry) => setChosen({ kind: "task", id: entry.id })} onNew={newTask} />
              <RunList runs={state.runs} selectedId={run?.id} onSelect={(entry) => setChosen({ kind: "run", id: entry.id })} />
            </>
          ) : null
        }
        detail={
          <div ref={detailRef} className="k-column">
            {task ? (
              <TaskDetail task={task} onClose={close} />
            ) : run ? (
              <RunDetail run={run} onClose={close} />
            ) : (
              <TaskComposer key={publish ?? ""} publish={publish ? { file: publish, title: publishTitle || publish } : undefined} />
            )}
          </div>
        }
      />
      <div className="k-grid">
        <Runner status={state.status} unread={state.statusUnread !== null} />
        <Profile announce={kestrix.announce} />
      </div>
      <div className="sr-only" aria-live="polite" role="status">
        {state.announcement}
      </div>
    </section>
  );
}
