import { useCallback, useEffect, useState, type ReactNode } from "react";
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { when } from "../i18n/format";
import { listRuns, listScheduled, type JobExecution, type ScheduledTask } from "../ipc/kestrix";
import { listPage, type KnowledgeItem } from "../ipc/knowledge";
import { listTree, type TreeNode } from "../ipc/manuscripts";
import { kindOf } from "../manuscripts/tree";
import { Button, errorText, LoadError } from "../ui";
import { ChatIcon, EmptyIcon, KestrixIcon, KnowledgeIcon, ManuscriptsIcon, type Icon } from "../ui/icons";
import "./home.css";

const kShown = 5;

interface Loaded<T> {
  value?: T;
  error?: string;
}

// One read of the home screen: its value or what went wrong, and a way to read again.
function useRead<T>(read: () => Promise<T>): [Loaded<T>, () => void] {
  const [state, setState] = useState<Loaded<T>>({});
  const load = useCallback(() => {
    setState({});
    read().then(
      (value) => setState({ value }),
      (reason: unknown) => setState({ error: errorText(reason) }),
    );
  }, [read]);
  useEffect(load, [load]);
  return [state, load];
}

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
const readRuns = () =>
  listRuns().then((runs) => [...runs].sort((a, b) => Date.parse(b.createdAt) - Date.parse(a.createdAt)).slice(0, kShown));

function Section<T>({
  title,
  state,
  retry,
  empty,
  items,
  render,
}: {
  title: string;
  state: Loaded<T[]>;
  retry: () => void;
  empty: string;
  items?: T[];
  render: (item: T) => ReactNode;
}) {
  const shown = items ?? state.value;
  return (
    <section className="home-card" aria-label={title}>
      <h2>{title}</h2>
      {state.error ? (
        <LoadError message={state.error} onRetry={retry} />
      ) : shown === undefined ? (
        <p className="home-card__quiet">{t("shell.loading")}</p>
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
  const [material, retryMaterial] = useRead<KnowledgeItem[]>(readMaterial);
  const [tree, retryTree] = useRead<TreeNode[]>(listTree);
  const [scheduled, retryScheduled] = useRead<ScheduledTask[]>(readScheduled);
  const [runs, retryRuns] = useRead<JobExecution[]>(readRuns);
  const all = tree.value ? files(tree.value) : undefined;
  const drafts = all?.filter((node) => !isPackage(node)).slice(0, kShown);
  const packages = all?.filter(isPackage).slice(0, kShown);
  const nothingYet =
    material.value?.length === 0 && all?.length === 0 && scheduled.value?.length === 0 && runs.value?.length === 0;
  // The empty home teaches the loop, each step one click from where it is done.
  const steps: Step[] = [
    { icon: KnowledgeIcon, title: t("home.step.collect"), body: t("home.step.collectBody"), action: t("home.step.collectAction"), go: () => navigate("knowledge") },
    { icon: ChatIcon, title: t("home.step.write"), body: t("home.step.writeBody"), action: t("home.step.writeAction"), go: () => navigate("chat") },
    { icon: KestrixIcon, title: t("home.step.schedule"), body: t("home.step.scheduleBody"), action: t("home.step.scheduleAction"), go: () => navigate("kestrix") },
  ];
  return (
    <section className="home" aria-labelledby="home-title">
      <h1 id="home-title">{t("shell.nav.home")}</h1>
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
                detail={`${t(run.error ? "home.run.failed" : run.completedAt ? "home.run.done" : "home.run.running")} · ${when(run.createdAt)}`}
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
