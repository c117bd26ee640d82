import { useEffect, useSyncExternalStore } from "react";
import { connection } from "../ipc/connection";
import { IpcError } from "../ipc/ipcError";
import { events } from "../ipc/events";

// State a screen reads: one object, replaced whole on each change so a render compares it
// by identity, with the screens that show it told of each change.
export class Store<S> {
  protected state: S;
  private readonly listeners = new Set<() => void>();

  constructor(initial: S) {
    this.state = initial;
  }

  snapshot = (): S => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  protected set(next: S): void {
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  // The state with some of its members changed, the rest kept.
  protected merge(change: Partial<S>): void {
    this.set({ ...this.state, ...change });
  }
}

export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

// One change in the back end often sends a few events in a row (the catalog, the change,
// the note; a run's checkpoint, its event, the runner's state): they are read as one.
export const kBurstMs = 150;

// The reads of one piece of back-end state, one at a time. A read asked for while one is
// under way runs once after it, however often it was asked, since that answer may have
// been made before the change; so answers arrive in the order they were asked for, and
// an older one never replaces a newer. Change notices within a burst ask once, after it.
// `read` takes its answer in itself and says its own failures.
export class SerialRead {
  private running = false;
  private again = false;
  private timer: ReturnType<typeof setTimeout> | undefined;
  // Who waits for the read after the one under way.
  private waiting: (() => void)[] = [];

  constructor(
    private readonly read: () => Promise<void>,
    private readonly options: { burstMs?: number; busyChanged?: () => void } = {},
  ) {}

  // A read is under way or due.
  get busy(): boolean {
    return this.running || this.due;
  }

  // A read is due after the one under way, or after a burst.
  get due(): boolean {
    return this.again || this.timer !== undefined;
  }

  // Something read here may have changed: read again once the burst is over.
  soon = (): void => {
    if (this.timer !== undefined) return;
    const was = this.busy;
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.now();
    }, this.options.burstMs ?? kBurstMs);
    this.told(was);
  };

  // Read now, or right after the read under way; answers once a read begun after this
  // call has ended (or the reads were stopped).
  now = (): Promise<void> =>
    new Promise((done) => {
      this.waiting.push(done);
      if (this.running) this.again = true;
      else void this.run();
    });

  // Forgets the reads that are only due; the one under way ends as it will.
  stop(): void {
    const was = this.busy;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    this.again = false;
    const dropped = this.waiting;
    this.waiting = [];
    for (const done of dropped) done();
    this.told(was);
  }

  private async run(): Promise<void> {
    const was = this.busy;
    this.running = true;
    this.again = false;
    // A read begun now answers every change announced before it.
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    const answered = this.waiting;
    this.waiting = [];
    this.told(was);
    try {
      await this.read();
    } finally {
      this.running = false;
      for (const done of answered) done();
      if (this.again) void this.run();
      else this.told(true);
    }
  }

  private told(was: boolean): void {
    if (was !== this.busy) this.options.busyChanged?.();
  }
}

export interface LiveState<T> {
  value: T | undefined;
  error: IpcError | undefined;
  loading: boolean;
}

// A piece of back-end state a screen shows: loaded when the first screen that shows it
// mounts (and so again after every page load, since events sent while no page listened are
// lost), then kept current by the event that announces it, and read again when the back
// end is reachable again after a loss. Loads run one at a time (`SerialRead`): the notices
// of one change are read once after their burst, and one that comes during a load reads
// once more after it. An event that arrives while a load is under way is newer than that
// load's answer, so the answer does not overwrite it. `loading` holds while a load is
// under way or due.
export class LiveValue<T> extends Store<LiveState<T>> {
  private eventCount = 0;
  private users = 0;
  private offs: (() => void)[] = [];
  private readonly reads = new SerialRead(() => this.read(), {
    busyChanged: () => {
      if (this.state.loading !== this.reads.busy) this.set({ ...this.state, loading: this.reads.busy });
    },
  });

  private readonly load: () => Promise<T>;
  private readonly event: string | undefined;
  private readonly fromEvent: (payload: unknown, current: T | undefined) => T | undefined;
  private readonly reloadOn: string[];

  // `event` carries the new value (read by `fromEvent`, undefined to ignore a payload);
  // the `reloadOn` events only say that it changed, so the value is read again.
  constructor(
    load: () => Promise<T>,
    options: {
      event?: string;
      fromEvent?: (payload: unknown, current: T | undefined) => T | undefined;
      reloadOn?: string[];
    } = {},
  ) {
    super({ value: undefined, error: undefined, loading: false });
    this.load = load;
    this.event = options.event;
    this.fromEvent = options.fromEvent ?? ((payload) => payload as T);
    this.reloadOn = options.reloadOn ?? [];
  }

  // Starts listening and loads; the returned function stops when the last user leaves.
  attach(): () => void {
    this.users += 1;
    if (this.users === 1) {
      if (this.event) {
        const event = this.event;
        this.offs.push(events.on(event, (payload) => this.apply(payload)));
      }
      for (const name of this.reloadOn) this.offs.push(events.on(name, () => this.reads.soon()));
      // What changed while the back end could not be reached was never announced.
      this.offs.push(connection.onBack(() => void this.reload()));
      void this.reload();
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) {
        for (const off of this.offs) off();
        this.offs = [];
        // Nobody shows it now: what was only due is read when it is shown again.
        this.reads.stop();
      }
    };
  }

  // Reads the value now, or right after the load under way; answers once a load begun
  // after this call has ended.
  reload(): Promise<void> {
    return this.reads.now();
  }

  private async read(): Promise<void> {
    const seenEvents = this.eventCount;
    try {
      const value = await this.load();
      if (this.eventCount !== seenEvents) this.set({ ...this.state, loading: this.reads.due });
      else this.set({ value, error: undefined, loading: this.reads.due });
    } catch (reason) {
      const error = reason instanceof IpcError ? reason : new IpcError("", "handler", String(reason));
      this.set({ ...this.state, error, loading: this.reads.due });
    }
  }

  // Takes the new value from the answer of a call that changes it (a save that answers the
  // new state). Its events travel by another road and may come first: when one arrived
  // after the call was made, it is at least as new as the answer, which is then dropped.
  async settle<R>(call: Promise<R>, valueOf: (answer: R) => T | undefined): Promise<R> {
    const seenEvents = this.eventCount;
    const answer = await call;
    const value = valueOf(answer);
    if (value !== undefined && this.eventCount === seenEvents) this.accept(value);
    return answer;
  }

  private apply(payload: unknown): void {
    const value = this.fromEvent(payload, this.state.value);
    if (value === undefined) return;
    this.accept(value);
  }

  private accept(value: T): void {
    this.eventCount += 1;
    this.set({ value, error: undefined, loading: this.state.loading });
  }
}

export function useLive<T>(live: LiveValue<T>): LiveState<T> {
  useEffect(() => live.attach(), [live]);
  return useStore(live);
}
