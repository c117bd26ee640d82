import { useEffect, useState, useSyncExternalStore } from "react";
import { kBurstMs, SerialRead, Store } from "../app/live";
import { connection } from "../ipc/connection";
import { events } from "../ipc/events";

export interface CardState<T> {
  // The last list read well. It stays while a re-read is under way and after one failed,
  // so a card never flashes back to "loading" or to its empty line.
  value?: T;
  // Why the last read failed, kept as it came so the card words it in the page's
  // language when shown, a switch made after it included; a good read clears it.
  error?: { reason: unknown };
}

// The list of one home card, read when the card is shown and again when what it shows
// may have changed, one read at a time (see `SerialRead` in app/live.ts).
export class CardRead<T> extends Store<CardState<T>> {
  private shown = false;
  private readonly reads: SerialRead;

  constructor(
    private readonly read: () => Promise<T>,
    burstMs = kBurstMs,
  ) {
    super({});
    this.reads = new SerialRead(() => this.take(), { burstMs });
  }

  start(): void {
    this.shown = true;
    this.now();
  }

  stop(): void {
    this.shown = false;
    this.reads.stop();
  }

  // Something the card shows may have changed: read again once the burst is over.
  soon = (): void => {
    if (this.shown) this.reads.soon();
  };

  // Read now, or right after the read under way.
  now = (): void => {
    if (this.shown) void this.reads.now();
  };

  private async take(): Promise<void> {
    let next: CardState<T>;
    try {
      next = { value: await this.read() };
    } catch (reason) {
      next = { value: this.state.value, error: { reason } };
    }
    // A card no longer shown keeps its answer for when it is shown again (it reads anew then).
    this.set(next);
  }
}

// Calls `changed` whenever one of `names` is sent; answers the stop.
export function onEvents(names: readonly string[], changed: () => void): () => void {
  const offs = names.map((name) => events.on(name, () => changed()));
  return () => {
    for (const off of offs) off();
  };
}

// Calls `changed` when the window gets the focus back or the page is shown again: what
// changed meanwhile in another window or program without an event is read then.
export function onReturn(changed: () => void): () => void {
  const visible = () => {
    if (document.visibilityState === "visible") changed();
  };
  window.addEventListener("focus", changed);
  document.addEventListener("visibilitychange", visible);
  return () => {
    window.removeEventListener("focus", changed);
    document.removeEventListener("visibilitychange", visible);
  };
}

// The card's list, read while the card is shown, again on the changes `follow` hears
// (given the card's "read soon"), and at once when the back end is reachable again,
// since what changed while it was not was never announced.
export function useCardRead<T>(read: () => Promise<T>, follow: (soon: () => void) => () => void): [CardState<T>, () => void] {
  const [card] = useState(() => new CardRead(read));
  useEffect(() => {
    const offFollow = follow(card.soon);
    const offBack = connection.onBack(card.now);
    card.start();
    return () => {
      offFollow();
      offBack();
      card.stop();
    };
    // `read` and `follow` are taken once: they are fixed for the card's life.
  }, [card]);
  return [useSyncExternalStore(card.subscribe, card.snapshot, card.snapshot), card.now];
}
