// What the Kestrix screen shows, kept in one place: the runner's state, the scheduled
// tasks, the drafts waiting for the user's word and the runs, read once the screen is
// shown and again on the events that say they changed or when the back end is back.
import { useEffect, useSyncExternalStore } from "react";
import { connection } from "../ipc/connection";
import { events } from "../ipc/events";
import {
  getRunnerStatus,
  listRuns,
  listScheduled,
  listTasks,
  onRunnerStatus,
  onTaskEvent,
  type JobExecution,
  type RunnerStatus,
  type ScheduledTask,
  type TaskListItem,
} from "../ipc/kestrix";
import { t } from "../i18n";
import { errorText } from "../ui";

export interface KestrixState {
  status: RunnerStatus | null;
  tasks: ScheduledTask[];
  drafts: TaskListItem[];
  runs: JobExecution[];
  // A read that failed: said once, with a retry, and no "nothing here" beside it while
  // nothing was ever read.
  statusUnread: string | null;
  listsUnread: string | null;
  listsRead: boolean;
  // The last thing done or seen, for a screen reader.
  announcement: string;
}

// A burst of events (a run starting, ending, the status after it) reads the lists once.
const kBurstMs = 150;

class KestrixStore {
  private state: KestrixState = {
    status: null, tasks: [], drafts: [], runs: [], statusUnread: null, listsUnread: null, listsRead: false, announcement: "",
  };
  private readonly listeners = new Set<() => void>();
  private users = 0;
  private offs: (() => void)[] = [];
  private pending: ReturnType<typeof setTimeout> | null = null;
  // Status events seen: a status read that an event overtook is dropped.
  private statusEvents = 0;

  snapshot = (): KestrixState => this.state;
  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  };

  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.offs = [
        connection.onBack(() => this.readAll()),
        onRunnerStatus((next) => {
          this.setStatus(next);
          this.refreshSoon();
        }),
        onTaskEvent((event) => {
          this.announce(t(event.eventType === "task_failed" ? "kestrix.runs.failedNow" : "kestrix.runs.doneNow", { name: event.taskName }));
          this.refreshSoon();
        }),
        // A run's start and finish are announced as task checkpoints.
        events.on("runtime:event", (payload) => {
          const envelope = payload as { eventType?: unknown; payload?: { checkpointType?: unknown } } | null;
          const type = envelope?.payload?.checkpointType;
          if (envelope?.eventType === "runtime:checkpoint" && typeof type === "string" && type.startsWith("task.")) this.refreshSoon();
        }),
      ];
      this.set({ announcement: "" });
      this.readAll();
    }
    return () => {
      this.users -= 1;
      if (this.users > 0) return;
      for (const off of this.offs) off();
      this.offs = [];
      if (this.pending) clearTimeout(this.pending);
      this.pending = null;
    };
  }

  readAll = (): void => {
    const seen = this.statusEvents;
    getRunnerStatus()
      .then((value) => this.set(this.statusEvents === seen ? { status: value, statusUnread: null } : { statusUnread: null }))
      .catch((reason) => this.set({ statusUnread: errorText(reason) }));
    void this.refresh();
  };

  async refresh(): Promise<void> {
    try {
      const [scheduled, listed, executions] = await Promise.all([listScheduled(), listTasks(), listRuns()]);
      this.set({ tasks: scheduled, drafts: listed.filter((item) => item.requiresConfirmation), runs: executions, listsRead: true, listsUnread: null });
    } catch (reason) {
      this.set({ listsUnread: errorText(reason) });
    }
  }

  refreshSoon = (): void => {
    if (this.pending) return;
    this.pending = setTimeout(() => {
      this.pending = null;
      void this.refresh();
    }, kBurstMs);
  };

  // The runner's state as an answer or an event gave it.
  setStatus = (next: RunnerStatus): void => {
    this.statusEvents += 1;
    this.set({ status: next });
  };

  announce = (text: string): void => this.set({ announcement: text });

  private set(patch: Partial<KestrixState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }
}

export const kestrix = new KestrixStore();

export function useKestrix(): KestrixState {
  useEffect(() => kestrix.attach(), []);
  return useSyncExternalStore(kestrix.subscribe, kestrix.snapshot, kestrix.snapshot);
}
