// What the Kestrix screen shows, kept in one place: the runner's state, the scheduled
// tasks, the drafts waiting for the user's word and the runs, read once the screen is
// shown and again on the events that say they changed or when the back end is back.
import { useEffect } from "react";
import { SerialRead, Store, useStore } from "../app/live";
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

export interface KestrixState {
  status: RunnerStatus | null;
  tasks: ScheduledTask[];
  drafts: TaskListItem[];
  // Every task's definition, drafts and confirmed ones: a scheduled task is changed and
  // its runs are named through it.
  definitions: TaskListItem[];
  runs: JobExecution[];
  // A read that failed: said once, with a retry, and no "nothing here" beside it while
  // nothing was ever read.
  // Why the runner state or the lists could not be read, kept as it came so the screen
  // words it in the page's language when shown.
  statusUnread: { reason: unknown } | null;
  listsUnread: { reason: unknown } | null;
  listsRead: boolean;
  // The last thing done or seen, for a screen reader.
  announcement: string;
}

class KestrixStore extends Store<KestrixState> {
  private users = 0;
  private offs: (() => void)[] = [];
  // Status events seen: a status read that an event overtook is dropped.
  private statusEvents = 0;
  // The lists' mark of the last runner state seen: the lists read since are at least as
  // new as that state, so only a state with another mark reads them again. Unknown
  // until a state is seen.
  private mark: string | undefined;
  // Each read one at a time, so an older answer never replaces a newer one.
  private readonly statusReads = new SerialRead(() => this.readStatus());
  private readonly listReads = new SerialRead(() => this.readLists());

  constructor() {
    super({
      status: null, tasks: [], drafts: [], definitions: [], runs: [], statusUnread: null, listsUnread: null, listsRead: false, announcement: "",
    });
  }

  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      this.offs = [
        connection.onBack(() => this.readAll()),
        onRunnerStatus((next) => {
          this.setStatus(next);
          this.seen(next);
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
      this.merge({ announcement: "" });
      this.readAll();
    }
    return () => {
      this.users -= 1;
      if (this.users > 0) return;
      for (const off of this.offs) off();
      this.offs = [];
      this.statusReads.stop();
      this.listReads.stop();
      this.mark = undefined;
    };
  }

  // The runner's state first, then the lists: the lists answered are then at least as new
  // as the state whose mark later states are compared with.
  readAll = (): void => {
    void this.statusReads.now().then(() => this.listReads.now());
  };

  refreshSoon = (): void => this.listReads.soon();

  private async readStatus(): Promise<void> {
    const seen = this.statusEvents;
    try {
      const value = await getRunnerStatus();
      if (this.statusEvents !== seen) return this.merge({ statusUnread: null });
      this.mark = value.listsMark;
      this.merge({ status: value, statusUnread: null });
    } catch (reason) {
      this.merge({ statusUnread: { reason } });
    }
  }

  private async readLists(): Promise<void> {
    try {
      const [scheduled, listed, executions] = await Promise.all([listScheduled(), listTasks(), listRuns()]);
      this.merge({ tasks: scheduled, drafts: listed.filter((item) => item.requiresConfirmation), definitions: listed, runs: executions, listsRead: true, listsUnread: null });
    } catch (reason) {
      this.merge({ listsUnread: { reason } });
    }
  }

  // A runner state from an event: the lists are read again when their mark moved.
  private seen(status: RunnerStatus): void {
    const mark = status.listsMark;
    if (mark === this.mark) return;
    this.mark = mark;
    this.refreshSoon();
  }

  // The runner's state as an answer or an event gave it.
  setStatus = (next: RunnerStatus): void => {
    this.statusEvents += 1;
    this.merge({ status: next });
  };

  announce = (text: string): void => this.merge({ announcement: text });

}

export const kestrix = new KestrixStore();

export function useKestrix(): KestrixState {
  useEffect(() => kestrix.attach(), []);
  return useStore(kestrix);
}
