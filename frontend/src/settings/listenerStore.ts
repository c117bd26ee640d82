import { useSyncExternalStore } from "react";
import { LiveValue } from "../app/live";
import type { MessageKey } from "../i18n";
import { events } from "../ipc/events";
import {
  getHookTokens,
  getListenerSecret,
  getListenerStatus,
  kListenerLog,
  kListenerStatus,
  renewHookToken,
  setListenerConfig,
  startListener,
  stopListener,
  type HookName,
  type HookSettings,
  type HookTurnTools,
  type ListenerLogLine,
  type ListenerStatus,
  type TokenHook,
} from "../ipc/system";

// Whether the listener listens and where, as its status event tells; the answer of a
// start, stop or save is taken too, unless an event already said something newer.
export const listener = new LiveValue<ListenerStatus>(getListenerStatus, { event: kListenerStatus });

// The listener's own log lines (requests it took, starts and stops) since the page
// opened; the newest first, and only the last hundred.
const kKeptLines = 100;
let recentLines: ListenerLogLine[] = [];
const lineListeners = new Set<() => void>();
events.on(kListenerLog, (payload) => {
  const line = payload as Partial<ListenerLogLine> | null;
  if (!line || typeof line.message !== "string") return;
  recentLines = [{ at: String(line.at ?? ""), level: String(line.level ?? "info"), message: line.message }, ...recentLines].slice(0, kKeptLines);
  for (const notify of [...lineListeners]) notify();
});

const subscribeLines = (notify: () => void) => {
  lineListeners.add(notify);
  return () => void lineListeners.delete(notify);
};

export function useRecentLines(): ListenerLogLine[] {
  return useSyncExternalStore(subscribeLines, () => recentLines, () => recentLines);
}

export interface Address {
  host?: string;
  port?: number;
}

// The address as typed, or why it cannot be sent. Empty fields leave the stored value.
export function addressOf(host: string, port: string): { address: Address } | { problem: MessageKey } {
  const next: Address = {};
  if (host.trim()) next.host = host.trim();
  if (port.trim()) {
    const value = Number(port.trim());
    if (!/^\d+$/.test(port.trim()) || value < 1 || value > 65535) return { problem: "system.listener.portInvalid" };
    next.port = value;
  }
  return { address: next };
}

const settled = (call: Promise<ListenerStatus>) => listener.settle(call, (value) => value);

export const start = (address: Address) => settled(startListener(address));
export const stop = () => settled(stopListener());
export const saveAddress = (address: Address) => settled(setListenerConfig(address));
export const readSecret = getListenerSecret;

export const kHooks: { name: HookName; token: boolean }[] = [
  { name: "relay", token: true },
  { name: "weixin", token: true },
  { name: "feishu", token: false },
];
export const kTurnTools: (keyof HookTurnTools)[] = ["shell", "workflow", "mcp"];

// A hook's stored settings; relay is on unless turned off, the others off unless on.
export function hookOf(name: HookName, status: ListenerStatus): { settings: HookSettings; enabled: boolean } {
  const stored = status[name];
  const settings: HookSettings = stored && typeof stored === "object" ? stored : {};
  return { settings, enabled: name === "relay" ? settings.enabled !== false : settings.enabled === true };
}

// The save replaces the hook's settings whole, so the rest is sent back as it was.
export function saveHookTools(name: HookName, settings: HookSettings, turnTools: HookTurnTools): Promise<ListenerStatus> {
  return settled(setListenerConfig({ [name]: { ...settings, turnTools } }));
}

export async function hookToken(name: TokenHook, renew: boolean): Promise<string> {
  const tokens = await (renew ? renewHookToken(name) : getHookTokens());
  return tokens[name];
}
