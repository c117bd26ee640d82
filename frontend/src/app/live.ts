import { useEffect, useSyncExternalStore } from "react";
import { connection } from "../ipc/connection";
import { IpcError } from "../ipc/core";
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
}

export function useStore<S>(store: Store<S>): S {
  return useSyncExternalStore(store.subscribe, store.snapshot, store.snapshot);
}

export interface LiveState<T> {
  value: T | undefined;
  error: IpcError | undefined;
  loading: boolean;
}

// A piece of back-end state a screen shows: loaded when the first screen that shows it
// mounts (and so again after every page load, since events sent while no page listened are
// lost), then kept current by the event that announces it, and read again when the back
// end is reachable again after a loss. An event that arrives while a load is under way
// is newer than that load's answer, so the answer does not overwrite it.
export class LiveValue<T> extends Store<LiveState<T>> {
  private eventCount = 0;
  private users = 0;
  private offs: (() => void)[] = [];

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
      for (const name of this.reloadOn) this.offs.push(events.on(name, () => void this.reload()));
      // What changed while the back end could not be reached was never announced.
      this.offs.push(connection.onBack(() => void this.reload()));
      void this.reload();
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) {
        for (const off of this.offs) off();
        this.offs = [];
      }
    };
  }

  async reload(): Promise<void> {
    const seenEvents = this.eventCount;
    this.set({ ...this.state, loading: true });
    try {
      const value = await this.load();
      if (this.eventCount !== seenEvents) this.set({ ...this.state, loading: false });
      else this.set({ value, error: undefined, loading: false });
    } catch (reason) {
      const error = reason instanceof IpcError ? reason : new IpcError("", "handler", String(reason));
      this.set({ ...this.state, error, loading: false });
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
