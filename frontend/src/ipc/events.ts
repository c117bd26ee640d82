import { bridge } from "./bridge";

type Handler = (payload: unknown) => void;

// One bus for the whole page: each event name is listened to once on the bridge, and
// every subscriber of that name gets the payload. A handler that throws does not stop
// the others.
class EventBus {
  private readonly handlers = new Map<string, Set<Handler>>();
  private readonly unlisten = new Map<string, () => void>();

  on(event: string, handler: Handler): () => void {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      const shell = bridge();
      if (shell) this.unlisten.set(event, shell.listen(event, (payload) => this.dispatch(event, payload)));
    }
    set.add(handler);
    return () => {
      const current = this.handlers.get(event);
      if (!current) return;
      current.delete(handler);
      if (current.size === 0) {
        this.handlers.delete(event);
        this.unlisten.get(event)?.();
        this.unlisten.delete(event);
      }
    };
  }

  dispatch(event: string, payload: unknown): void {
    for (const handler of [...(this.handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(`handler of ${event} failed`, error);
      }
    }
  }
}

export const events = new EventBus();
