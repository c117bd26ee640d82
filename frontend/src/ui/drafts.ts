import { useReducer } from "react";

// What was typed into a form and not yet sent, kept for as long as the window is open, so
// a look at another screen does not wipe it: the form's state dies with the screen, this
// does not. Only this window's memory holds it; nothing typed (a key, say) goes to disk.
//
// A draft is kept over what the field showed when it was typed: the stored value for a
// field that shows one, the empty value for one that starts empty. It shows again only
// while the field would still show that, so a value saved since (here or in another
// window) is never hidden behind an older draft; and typing the shown value back, or
// emptying the form once it is sent, leaves no draft.
interface Kept {
  value: unknown;
  over: string;
}

const kept = new Map<string, Kept>();

const print = (value: unknown) => JSON.stringify(value) ?? "";

// The draft under `key`, or `shown` when there is none or the field has changed under it.
export function keptDraft<T>(key: string, shown: T): T {
  const entry = kept.get(key);
  return entry && entry.over === print(shown) ? (entry.value as T) : shown;
}

export function keepDraft<T>(key: string, shown: T, value: T): void {
  const over = print(shown);
  if (print(value) === over) kept.delete(key);
  else kept.set(key, { value, over });
}

// Sent or saved: what the form shows next is not a draft.
export function dropDraft(key: string): void {
  kept.delete(key);
}

// Drafts read while drawing, each change drawn again: for a form of many fields.
export function useDrafts() {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  return {
    read: keptDraft,
    keep<T>(key: string, shown: T, value: T) {
      keepDraft(key, shown, value);
      redraw();
    },
    drop(...keys: string[]) {
      for (const key of keys) dropDraft(key);
      redraw();
    },
  };
}

// A form value that outlives its screen: `shown` is what the field shows with no draft.
export function useDraft<T>(key: string, shown: T): [T, (next: T | ((current: T) => T)) => void] {
  const drafts = useDrafts();
  const change = (next: T | ((current: T) => T)) =>
    drafts.keep(key, shown, typeof next === "function" ? (next as (current: T) => T)(keptDraft(key, shown)) : next);
  return [keptDraft(key, shown), change];
}
