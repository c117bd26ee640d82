import type { RuntimeEnvelope } from "../ipc/chat";

// Runtime events are queued and applied once per animation frame, so a fast stream of
// text deltas costs one render a frame, in the order the events came.
export class EventBatch {
  private queue: RuntimeEnvelope[] = [];
  private scheduled = false;

  constructor(private readonly apply: (batch: RuntimeEnvelope[]) => void) {}

  push(envelope: RuntimeEnvelope): void {
    this.queue.push(envelope);
    // The end of a turn is shown at once: the whole answer is there, and the window's
    // engine may not draw its next frame for a good while after a burst of events.
    if (envelope.eventType === "runtime:done") {
      this.flush();
      return;
    }
    if (this.scheduled) return;
    this.scheduled = true;
    // A window that is not drawn gets no animation frames, and the desktop window's
    // come irregularly while events pour in; the timer keeps the text current.
    const timer = setTimeout(() => this.flush(), 50);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      if (this.scheduled) this.flush();
    });
  }

  // Events of a session no longer shown are dropped unapplied.
  clear(): void {
    this.queue = [];
  }

  private flush(): void {
    this.scheduled = false;
    const batch = this.queue;
    this.queue = [];
    if (batch.length > 0) this.apply(batch);
  }
}
