import { bridge, isTransportFailure } from "./bridge";
import { events } from "./events";

// Whether the page can reach its back end now. "reconnecting" is a doubt (a call could
// not get through, or a check took too long); "lost" is certain: the bridge said its back
// end is gone, or calls kept failing to reach it. Only "lost" ends what was under way.
export type ConnectionState = "connected" | "reconnecting" | "lost";

// What a bridge whose back end can go away says about it: `{state: "lost"}` when it
// went, `{state: "connected"}` when one is there again. The window's back end lives in
// its own process and never sends it.
export const kBridgeConnectionEvent = "bridge:connection";

export interface ConnectionOptions {
  // One light call to the back end; rejects when it did not get through.
  probe: () => Promise<unknown>;
  // Between checks while all is well and nothing waits on the back end.
  idleEveryMs?: number;
  // Between checks while a turn is under way, or while the connection is in doubt.
  busyEveryMs?: number;
  // A check that has not answered by then counts as a doubt (never as lost: a loaded
  // machine can be slow without anything being gone).
  checkTimeoutMs?: number;
  // Failures to get through, in a row, after which the back end counts as lost.
  lostAfter?: number;
  // Whether the page has a bridge at all. Without one nothing can reach a back end, so
  // the state is "lost" whatever a check says.
  present?: () => boolean;
}

export class ConnectionMonitor {
  private current: ConnectionState = "connected";
  private readonly listeners = new Set<(state: ConnectionState) => void>();
  private readonly backListeners = new Set<() => void>();
  private failures = 0;
  private watchers = 0;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private checking = false;
  private running = false;
  private offBridge: (() => void) | undefined;
  private readonly probe: () => Promise<unknown>;
  private readonly idleEveryMs: number;
  private readonly busyEveryMs: number;
  private readonly checkTimeoutMs: number;
  private readonly lostAfter: number;
  private readonly present: () => boolean;

  constructor(options: ConnectionOptions) {
    this.probe = options.probe;
    this.idleEveryMs = options.idleEveryMs ?? 10_000;
    this.busyEveryMs = options.busyEveryMs ?? 1_500;
    this.checkTimeoutMs = options.checkTimeoutMs ?? 8_000;
    this.lostAfter = options.lostAfter ?? 2;
    this.present = options.present ?? (() => true);
  }

  state = (): ConnectionState => (this.present() ? this.current : "lost");

  // Whether there is a bridge to reach a back end through.
  hasBridge = (): boolean => this.present();

  subscribe = (listener: (state: ConnectionState) => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Called each time the back end is reachable again after a doubt or a loss, so what
  // failed to load meanwhile is read again.
  onBack(listener: () => void): () => void {
    this.backListeners.add(listener);
    return () => this.backListeners.delete(listener);
  }

  // Starts listening to the bridge and checking now and then; answers the stop.
  start(): () => void {
    if (!this.running) {
      this.running = true;
      this.offBridge = events.on(kBridgeConnectionEvent, (payload) => this.bridgeSays(payload));
      this.schedule();
    }
    return () => this.stop();
  }

  stop(): void {
    this.running = false;
    this.offBridge?.();
    this.offBridge = undefined;
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
  }

  // Something waits on the back end (a turn streaming): check more often while it does,
  // so a loss is noticed within seconds. Answers the release.
  watch(): () => void {
    this.watchers += 1;
    this.schedule();
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.watchers -= 1;
      this.schedule();
    };
  }

  // A call got an answer (whatever it said): the back end is there.
  reached(): void {
    this.failures = 0;
    this.set("connected");
  }

  // A call did not get through to the back end.
  unreachable(): void {
    this.failures += 1;
    this.set(this.failures >= this.lostAfter ? "lost" : "reconnecting");
    this.schedule();
  }

  // One check now; resolves when it has been counted.
  async check(): Promise<void> {
    if (this.checking) return;
    this.checking = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timedOut = new Promise<"timeout">((resolve) => {
      timer = setTimeout(() => resolve("timeout"), this.checkTimeoutMs);
    });
    try {
      const outcome = await Promise.race([
        this.probe().then(
          () => "reached" as const,
          (reason: unknown) => (isTransportFailure(reason) ? ("unreachable" as const) : ("reached" as const)),
        ),
        timedOut,
      ]);
      if (outcome === "reached") this.reached();
      else if (outcome === "unreachable") this.unreachable();
      else if (this.current === "connected") this.set("reconnecting");
    } finally {
      clearTimeout(timer);
      this.checking = false;
      this.schedule();
    }
  }

  private bridgeSays(payload: unknown): void {
    const state = (payload as { state?: unknown } | null)?.state;
    if (state === "lost") {
      this.failures = Math.max(this.failures, this.lostAfter);
      this.set("lost");
      this.schedule();
    } else if (state === "connected") {
      void this.check();
    }
  }

  private set(next: ConnectionState): void {
    if (next === this.current) return;
    const before = this.current;
    this.current = next;
    for (const listener of [...this.listeners]) listener(next);
    if (next === "connected" && before !== "connected") {
      for (const listener of [...this.backListeners]) {
        try {
          listener();
        } catch (error) {
          console.error("a reload after the connection came back failed", error);
        }
      }
    }
  }

  private schedule(): void {
    if (this.timer !== undefined) clearTimeout(this.timer);
    this.timer = undefined;
    if (!this.running) return;
    const busy = this.watchers > 0 || this.current !== "connected";
    this.timer = setTimeout(() => {
      this.timer = undefined;
      void this.check();
    }, busy ? this.busyEveryMs : this.idleEveryMs);
  }
}

// The page's one monitor, which the header and the banners both read. Its check is the
// cheapest channel there is, sent straight to the bridge so that it does not count itself
// twice.
export const connection = new ConnectionMonitor({
  present: () => bridge() !== undefined,
  probe: () => {
    const shell = bridge();
    if (!shell) return Promise.resolve();
    return shell.invoke("ipc_invoke", { channel: "app:get-version", payload: {} });
  },
});
