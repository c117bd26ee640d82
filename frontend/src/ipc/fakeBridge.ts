import type { VantorBridge } from "./bridge";

// A bridge for unit tests: answers come from a table of handlers, and events are pushed
// by the test. It records every call and how many listeners each event has on the bridge.
export class FakeBridge implements VantorBridge {
  readonly calls: { command: string; args: unknown }[] = [];
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  constructor(private readonly answer: (command: string, args: unknown) => unknown | Promise<unknown>) {}

  async invoke(command: string, args?: unknown): Promise<unknown> {
    this.calls.push({ command, args });
    return this.answer(command, args);
  }

  listen(event: string, handler: (payload: unknown) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(handler);
    return () => set.delete(handler);
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  install(): this {
    window.__VANTOR_IPC__ = this;
    return this;
  }
}

// The channel named by an `ipc_invoke` call.
export function channelOf(args: unknown): string {
  return (args as { channel: string }).channel;
}

export function payloadOf(args: unknown): unknown {
  return (args as { payload: unknown }).payload;
}

// What a bridge rejects with when the call never reached a back end.
export function unreachable(text = "the back end is gone"): Error {
  return Object.assign(new Error(text), { transport: true });
}
