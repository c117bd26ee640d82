import { LiveMessage } from "../ui/LiveMessage";
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from "react";
import { onLanguageChange, t, type MessageKey } from "../i18n";
import { navigate, useRouteParams } from "../app/routes";
import { archiveJob, cancelJob, listJobs, onJobLog, onJobUpdated, retryJob, type MediaJob, type SubmitAnswer } from "../ipc/media";
import { Banner, Checkbox, errorText, Tabs, ToggleGroup } from "../ui";
import { Gallery } from "./Gallery";
import { GenerateForm } from "./GenerateForm";
import { JobQueue, type JobActions } from "./JobQueue";
import { emptyQueue, isActive, reduceQueue, statusGroup, type StatusGroup } from "./queue";
import "./media.css";

type Filter = "all" | "active" | "succeeded" | "failed";
const filters: Filter[] = ["all", "active", "succeeded", "failed"];

function matches(filter: Filter, job: MediaJob): boolean {
  if (filter === "all") return true;
  if (filter === "active") return isActive(job);
  const group = statusGroup(job.status);
  return filter === "succeeded" ? group === "succeeded" : group === "failed" || group === "cancelled";
}

type View = "library" | "generate";

// The media area: the library of what was made and imported, and the generation of more
// with its queue. The address says which one shows, so a link or a reload keeps it.
export function MediaScreen() {
  const params = useRouteParams();
  const view: View = params.get("view") === "generate" ? "generate" : "library";
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);
  const show = (next: View) => navigate("media", next === "library" ? {} : { view: next });
  return (
    <section className="media" aria-labelledby="media-title">
      <header className="media-head">
        <h1 id="media-title">{t("media.title")}</h1>
      </header>
      <Tabs
        label={t("media.view.label")}
        value={view}
        onChange={(next) => show(next as View)}
        tabs={[
          { id: "library", label: t("media.view.library"), content: view === "library" ? <Gallery onGenerate={() => show("generate")} /> : null },
          { id: "generate", label: t("media.view.generate"), content: view === "generate" ? <GenerateView /> : null },
        ]}
      />
    </section>
  );
}

function GenerateView() {
  const [, rerender] = useReducer((n: number) => n + 1, 0);
  useEffect(() => onLanguageChange(rerender), []);
  const [queue, dispatch] = useReducer(reduceQueue, undefined, () => emptyQueue());
  const [loading, setLoading] = useState(true);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [banner, setBanner] = useState<{ reason: unknown } | null>(null);
  const [filter, setFilter] = useState<Filter>("all");
  const [announcement, setAnnouncement] = useState("");
  const includeArchived = queue.includeArchived;
  // Jobs this page submitted: their end is announced to a screen reader.
  const mine = useRef(new Map<string, StatusGroup>());

  // Events first, then the load: an update that comes while the list is read is kept.
  useEffect(() => {
    const offUpdated = onJobUpdated((job) => {
      dispatch({ type: "updated", job });
      const before = mine.current.get(job.jobId);
      if (before === undefined) return;
      const group = statusGroup(job.status);
      if (group !== before && (group === "succeeded" || group === "failed" || group === "cancelled")) {
        setAnnouncement(t(`media.announce.${group}` as MessageKey));
      }
      mine.current.set(job.jobId, group);
    });
    const offLog = onJobLog((line) => dispatch({ type: "log", line }));
    return () => {
      offUpdated();
      offLog();
    };
  }, []);

  useEffect(() => {
    let stale = false;
    dispatch({ type: "load-start" });
    setLoading(true);
    listJobs({ includeArchived })
      .then((jobs) => {
        if (!stale) dispatch({ type: "loaded", jobs });
      })
      .catch((error) => {
        if (!stale) {
          setBanner({ reason: error });
          dispatch({ type: "loaded", jobs: [] });
        }
      })
      .finally(() => {
        if (!stale) setLoading(false);
      });
    return () => {
      stale = true;
    };
  }, [includeArchived]);

  const onSubmitted = useCallback((answer: SubmitAnswer) => {
    if (!mine.current.has(answer.jobId)) mine.current.set(answer.jobId, "queued");
    setAnnouncement(t("media.announce.submitted"));
  }, []);

  const act = useCallback(async (work: () => Promise<unknown>, done: string) => {
    setBanner(null);
    try {
      await work();
      setAnnouncement(done);
    } catch (error) {
      setBanner({ reason: error });
    }
  }, []);

  const actions: JobActions = useMemo(
    () => ({
      onCancel: (job) => void act(() => cancelJob(job.jobId), t("media.announce.cancelAsked")),
      onRetry: (job) =>
        void act(async () => {
          await retryJob(job.jobId);
          mine.current.set(job.jobId, "queued");
        }, t("media.announce.retried")),
      onArchive: (job) => void act(() => archiveJob(job.jobId), t("media.announce.archived")),
      onOpenLibrary: () => navigate("media"),
    }),
    [act],
  );

  const order = useMemo(
    () => (filter === "all" ? queue.order : queue.order.filter((id) => matches(filter, queue.jobs.get(id)!))),
    [filter, queue.jobs, queue.order],
  );
  const active = useMemo(() => queue.order.filter((id) => isActive(queue.jobs.get(id)!)).length, [queue.jobs, queue.order]);

  return (
    <div className="media-generate">
      <p className="media-counts" role="status">
        {loading ? t("media.queue.loading") : t("media.queue.counts", { total: queue.order.length, active })}
      </p>
      {banner ? (
        <Banner tone="error" onDismiss={() => setBanner(null)}>
          {errorText(banner.reason)}
        </Banner>
      ) : null}
      <div className="media-body">
        <GenerateForm onSubmitted={onSubmitted} />
        <section className="queue" aria-labelledby="media-queue-title">
          <div className="queue-head">
            <h2 id="media-queue-title">{t("media.queue.title")}</h2>
            <ToggleGroup
              label={t("media.queue.filter")}
              value={filter}
              choices={filters.map((f) => ({ value: f, label: t(`media.filter.${f}` as MessageKey) }))}
              onChange={(next) => setFilter(next as Filter)}
            />
            <Checkbox
              label={t("media.queue.showArchived")}
              checked={includeArchived}
              onChange={(include) => dispatch({ type: "show-archived", include })}
            />
          </div>
          <JobQueue loading={loading} order={order} jobs={queue.jobs} logs={queue.logs} actions={actions} />
        </section>
      </div>
      <LiveMessage text={announcement} />
    </div>
  );
}
