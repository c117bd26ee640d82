import type { ReactNode } from "react";
import { navigate } from "../app/routes";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { when } from "../i18n/format";
import { events } from "../ipc/events";
import { listRuns, listScheduled, runOutcome, type JobExecution, type RunOutcome, type ScheduledTask } from "../ipc/kestrix";
import { kKnowledgeEvents, listPage, type KnowledgeItem } from "../ipc/knowledge";
import { listTree, type TreeNode } from "../ipc/manuscripts";
import { kindOf } from "../manuscripts/tree";
import { Button, errorText, LoadError } from "../ui";
import { ChatIcon, EmptyIcon, KestrixIcon, KnowledgeIcon, ManuscriptsIcon, type Icon } from "../ui/icons";
import { BackupLine } from "./BackupLine";
import { onEvents, onReturn, useCardRead, type CardState } from "./cardRead";
import "./home.css";

const kShown = 5;

// The files of the manuscripts tree, newest first.
function files(nodes: TreeNode[]): TreeNode[] {
  const out: TreeNode[] = [];
  const walk = (list: TreeNode[]) => {
    for (const node of list) {
      if (node.isDirectory) walk(node.children ?? []);
      else out.push(node);
    }
  };
  walk(nodes);
  return out.sort((a, b) => (b.updatedAt ?? 0) - (a.updatedAt ?? 0));
}

const isPackage = (node: TreeNode) => kindOf(node) === "richpost" || kindOf(node) === "video";

const readMaterial = () => listPage({ limit: kShown, sort: "updated-desc" }).then((page) => page.items);
const readScheduled = () =>
  listScheduled().then((tasks) =>
    tasks
      .filter((task) => task.enabled && task.nextRunAt)
      .sort((a, b) => Date.parse(a.nextRunAt ?? "") - Date.parse(b.nextRunAt ?? ""))
      .slice(0, kShown),
  );
// A run is labelled by its status: a run whose first attempt failed may still have succeeded.
const runLabels: Record<RunOutcome, MessageKey> = {
  done: "home.run.done",
  failed: "home.run.failed",
  stopped: "home.run.stopped",
  retrying: "kestrix.run.retrying",
  active: "home.run.running",
};

const readRuns = () =>
  listRuns().then((runs) => [...runs].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt)).slice(0, kShown));

// What each card follows while it is shown. The material follows the knowledge events:
// a note whose row a running build kept out of the catalog comes with that build's own
// "catalog updated", after the add has answered.
const followMaterial = (soon: () => void) => onEvents(kKnowledgeEvents, soon);

// A run's start and end: its checkpoints, its event, its message.
function onRuns(soon: () => void): () => void {
  const offRuntime = events.on("runtime:event", (payload) => {
    const envelope = payload as { eventType?: unknown; payload?: { checkpointType?: unknown } | null } | null;
    const type = envelope?.payload?.checkpointType;
    if (envelope?.eventType === "runtime:checkpoint" && typeof type === "string" && type.startsWith("task.")) soon();
  });
  const offKestrix = onEvents(["kestrix:task-event", "kestrix:runner-message"], soon);
  return () => {
    offRuntime();
    offKestrix();
  };
}

// Saving a manuscript announces nothing; a Kestrix run may leave a copy manuscript when it
// ends. What else changed is read when the user comes back to the window.
function followTree(soon: () => void): () => void {
  const offRuns = onRuns(soon);
  const offReturn = onReturn(soon);
  return () => {
    offRuns();
    offReturn();
  };
}

// The runner's state carries the scheduled tasks and comes with every tick while the
// runner runs: the list is read again only when the tasks in it changed.
function followScheduled(soon: () => void): () => void {
  let seen: string | undefined;
  return events.on("kestrix:runner-status", (payload) => {
    const tasks = JSON.stringify((payload as { scheduledTasks?: unknown } | null)?.scheduledTasks ?? null);
    if (tasks === seen) return;
    seen = tasks;
    soon();
  });
}

function Section<T>({
  title,
  state,
  retry,
  empty,
  items,
  render,
}: {
  title: string;
  state: CardState<T[]>;
  retry: () => void;
  empty: string;
  items?: T[];
  render: (item: T) => ReactNode;
}) {
  const shown = items ?? state.value;
  const error = state.error ? errorText(state.error.reason) : "";
  return (
    <section className="home-card" aria-label={title}>
      <h2>{title}</h2>
      {error && shown !== undefined ? (
        // A re-read failed: said above what was read last, which stays.
        <LoadError message={t("home.refreshFailed", { reason: error.replace(/[。.！!]+$/u, "") })} onRetry={retry} />
      ) : null}
      {shown === undefined ? (
        error ? (
          <LoadError message={error} onRetry={retry} />
        ) : (
          <p className="home-card__quiet">{t("shell.loading")}</p>
        )
      ) : shown.length === 0 ? (
        <p className="home-card__quiet home-card__empty">
          <EmptyIcon aria-hidden="true" size={18} />
          {empty}
        </p>
      ) : (
        <ul className="home-card__list">{shown.map(render)}</ul>
      )}
    </section>
  );
}

function Row({ title, detail, onOpen }: { title: string; detail: string; onOpen: () => void }) {
  return (
    <li>
      <Button variant="row" onClick={onOpen}>
        <span className="home-row__title">{title}</span>
        <span className="home-row__detail">{detail}</span>
      </Button>
    </li>
  );
}

interface Step {
  icon: Icon;
  title: string;
  body: string;
  action: string;
  go: () => void;
}

// The loop at a glance: what was collected, what is being written, what is ready to go
// out, what runs next and what ran; each item one click from where it is worked on.
export function HomeScreen() {
  const [material, retryMaterial] = useCardRead<KnowledgeItem[]>(readMaterial, followMaterial);
  const [tree, retryTree] = useCardRead<TreeNode[]>(listTree, followTree);
  const [scheduled, retryScheduled] = useCardRead<ScheduledTask[]>(readScheduled, followScheduled);
  const [runs, retryRuns] = useCardRead<JobExecution[]>(readRuns, onRuns);
  const all = tree.value ? files(tree.value) : undefined;
  const drafts = all?.filter((node) => !isPackage(node)).slice(0, kShown);
  const packages = all?.filter(isPackage).slice(0, kShown);
  // A failed read is said on its card: while one has failed the cards show, not the first steps.
  const failed = Boolean(material.error || tree.error || scheduled.error || runs.error);
  const nothingYet =
    !failed && material.value?.length === 0 && all?.length === 0 && scheduled.value?.length === 0 && runs.value?.length === 0;
  // The empty home teaches the loop, each step one click from where it is done.
  const steps: Step[] = [
    { icon: KnowledgeIcon, title: t("home.step.collect"), body: t("home.step.collectBody"), action: t("home.step.collectAction"), go: () => navigate("knowledge") },
    { icon: ChatIcon, title: t("home.step.write"), body: t("home.step.writeBody"), action: t("home.step.writeAction"), go: () => navigate("chat") },
    { icon: KestrixIcon, title: t("home.step.schedule"), body: t("home.step.scheduleBody"), action: t("home.step.scheduleAction"), go: () => navigate("kestrix") },
  ];
  return (
    <section className="home" aria-labelledby="home-title">
      <h1 id="home-title">{t("shell.nav.home")}</h1>
      <BackupLine />
      {nothingYet ? (
        <div className="home-start">
          <p className="home-start__intro">{t("home.emptyIntro")}</p>
          <ol className="home-start__steps">
            {steps.map((step) => {
              const StepIcon = step.icon;
              return (
                <li key={step.title} className="home-card">
                  <StepIcon aria-hidden="true" size={24} className="home-start__icon" />
                  <h2>{step.title}</h2>
                  <p>{step.body}</p>
                  <Button variant="primary" onClick={step.go}>
                    {step.action}
                  </Button>
                </li>
              );
            })}
          </ol>
        </div>
      ) : (
        <div className="home-grid">
          <Section
            title={t("home.material")}
            state={material}
            retry={retryMaterial}
            empty={t("home.material.none")}
            render={(item) => (
              <Row
                key={item.itemId}
                title={backendText(item.title) || t("home.untitled")}
                detail={when(item.updatedAt ?? item.createdAt)}
                onOpen={() => navigate("knowledge")}
              />
            )}
          />
          <Section
            title={t("home.drafts")}
            state={tree}
            retry={retryTree}
            items={drafts}
            empty={t("home.drafts.none")}
            render={(node) => (
              <Row
                key={node.path}
                title={node.title || node.name}
                detail={when(node.updatedAt)}
                onOpen={() => navigate("manuscripts", { open: node.path })}
              />
            )}
          />
          <Section
            title={t("home.packages")}
            state={tree}
            retry={retryTree}
            items={packages}
            empty={t("home.packages.none")}
            render={(node) => (
              <Row
                key={node.path}
                title={node.title || node.name}
                detail={`${t(kindOf(node) === "video" ? "home.kind.video" : "home.kind.post")} · ${when(node.updatedAt)}`}
                onOpen={() => navigate("manuscripts", kindOf(node) === "video" ? { video: node.path } : { open: node.path })}
              />
            )}
          />
          <Section
            title={t("home.next")}
            state={scheduled}
            retry={retryScheduled}
            empty={t("home.next.none")}
            render={(task) => (
              <Row key={task.id} title={task.name} detail={when(task.nextRunAt)} onOpen={() => navigate("kestrix")} />
            )}
          />
          <Section
            title={t("home.runs")}
            state={runs}
            retry={retryRuns}
            empty={t("home.runs.none")}
            render={(run) => (
              <Row
                key={run.id}
                title={run.title}
                detail={`${t(runLabels[runOutcome(run.status)])} · ${when(run.createdAt)}`}
                onOpen={() => (run.sessionId ? navigate("chat", { session: run.sessionId }) : navigate("kestrix"))}
              />
            )}
          />
        </div>
      )}
      <p className="home__hint">
        <ManuscriptsIcon aria-hidden="true" size={16} /> {t("home.hint")}
      </p>
    </section>
  );
}
