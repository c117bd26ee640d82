// Chats pinned to the top of the list. The session channels have no pin, and a session's
// metadata will not do for one: the list does not carry it, it can only be replaced
// whole (racing the back end's own keys there), and writing it stamps the session as
// just updated, which moves it in the list. So the pins are the page's own
// preference, kept in the settings (which outlive the window and its storage) as JSON
// text, newest pin first, with a copy in the window's storage for the first paint.
import { useEffect, useSyncExternalStore } from "react";
import { t } from "../i18n";
import { getSettings, saveSettings } from "../ipc/settings";
import { errorText, showToast } from "../ui";

const kPinsSetting = "chat_pinned_sessions_json";
const kPinsCopy = "vantor.chat.pins";

function parsePins(text: unknown): string[] {
  if (typeof text !== "string" || text.trim() === "") return [];
  try {
    const value: unknown = JSON.parse(text);
    if (!Array.isArray(value)) return [];
    return [...new Set(value.filter((id): id is string => typeof id === "string" && id !== ""))];
  } catch {
    return [];
  }
}

function readCopy(): string[] {
  try {
    return parsePins(localStorage.getItem(kPinsCopy));
  } catch {
    return [];
  }
}

let pins: string[] = readCopy();
let loaded = false;
const listeners = new Set<() => void>();

function publish(next: string[]): void {
  pins = next;
  try {
    localStorage.setItem(kPinsCopy, JSON.stringify(next));
  } catch {
    // the settings hold them; the copy only speeds up the first paint
  }
  for (const listener of [...listeners]) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

async function load(): Promise<void> {
  try {
    publish(parsePins((await getSettings())[kPinsSetting]));
    loaded = true;
  } catch {
    // The copy stands until the settings can be read.
  }
}

const withPin = (list: string[], id: string, pinned: boolean) => {
  const others = list.filter((other) => other !== id);
  return pinned ? [id, ...others] : others;
};

// Saves run one after the other, so two quick clicks cannot overwrite each other.
let saving: Promise<void> = Promise.resolve();
// The chats whose pin is shown but not saved yet, with how many saves each waits for.
let unsaved: ReadonlyMap<string, number> = new Map();

function countSave(id: string, by: 1 | -1): void {
  const next = new Map(unsaved);
  const count = (next.get(id) ?? 0) + by;
  if (count > 0) next.set(id, count);
  else next.delete(id);
  unsaved = next;
  for (const listener of [...listeners]) listener();
}

// Pins or unpins one chat: shown at once, then saved. The stored list is read again
// first, so a pin made in another window meanwhile is kept.
export function togglePin(id: string): Promise<void> {
  const pinning = !pins.includes(id);
  publish(withPin(pins, id, pinning));
  countSave(id, 1);
  const save = saving.then(async () => {
    try {
      const wanted = withPin(parsePins((await getSettings())[kPinsSetting]), id, pinning);
      await saveSettings({ [kPinsSetting]: JSON.stringify(wanted) });
      publish(wanted);
    } catch (error) {
      publish(withPin(pins, id, !pinning));
      showToast({ tone: "error", text: t("chat.pin.failed", { reason: errorText(error) }) });
    } finally {
      countSave(id, -1);
    }
  });
  saving = save;
  return save;
}

// The pinned chats' ids, newest pin first.
export function usePins(): readonly string[] {
  useEffect(() => {
    if (!loaded) void load();
  }, []);
  return useSyncExternalStore(subscribe, () => pins);
}

// The chats whose pin is not saved yet.
export function useUnsavedPins(): ReadonlyMap<string, number> {
  return useSyncExternalStore(subscribe, () => unsaved);
}

// `entries` with the pinned ones first, in pin order; the rest keep their order.
export function pinnedFirst<T extends { id: string }>(entries: readonly T[], pinned: readonly string[]): T[] {
  if (pinned.length === 0) return entries as T[];
  const rank = new Map(pinned.map((id, index) => [id, index]));
  const top: T[] = [];
  const rest: T[] = [];
  for (const entry of entries) (rank.has(entry.id) ? top : rest).push(entry);
  top.sort((a, b) => rank.get(a.id)! - rank.get(b.id)!);
  return [...top, ...rest];
}
