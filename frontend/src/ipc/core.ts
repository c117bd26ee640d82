import { t } from "../i18n";
import { backendErrorKind, bridge, isTransportFailure } from "./bridge";
import { connection } from "./connection";
import type { AnswerOf, ChannelName, RequestArgs } from "./channels";
import { IpcError } from "./ipcError";

export { IpcError, type IpcErrorKind } from "./ipcError";

function textOf(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  if (typeof reason === "string") return reason;
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

export const kNoReason = "操作失败";

// An answer that says it failed is a failure, whatever road it came by. Its reason is in
// `error`, or for some channels (the connection check) in `message`.
export function refusalOf(value: unknown): string | undefined {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return undefined;
  const record = value as { success?: unknown; error?: unknown; message?: unknown };
  if (record.success !== false) return undefined;
  for (const reason of [record.error, record.message]) {
    if (typeof reason === "string" && reason.trim() !== "") return reason;
  }
  return kNoReason;
}

// A screen starts its loads together as it opens, and the page's start opens several: each
// call is a request the bridge makes on the page's thread, and a dozen made in one task
// made it a long one. A few go out in the task that makes them, the rest a few per task
// after it, in the order they were made.
const kCallsPerTask = 3;
let sentThisTask = 0;
let turnScheduled = false;
const held: (() => void)[] = [];
// A message is a task of its own that a timer's clamping never delays.
let nextTask: MessagePort | undefined;

function scheduleTurn(): void {
  turnScheduled = true;
  if (!nextTask) {
    const channel = new MessageChannel();
    channel.port1.onmessage = nextTurn;
    // Outside a page (the unit tests' Node), the port must not keep the process alive.
    (channel.port1 as MessagePort & { unref?: () => void }).unref?.();
    nextTask = channel.port2;
  }
  nextTask.postMessage(null);
}

function nextTurn(): void {
  sentThisTask = 0;
  while (held.length > 0 && sentThisTask < kCallsPerTask) {
    sentThisTask += 1;
    held.shift()!();
  }
  turnScheduled = false;
  if (sentThisTask > 0) scheduleTurn();
}

// Undefined when the call may go out now, else when its turn comes.
function turnToSend(): Promise<void> | undefined {
  if (!turnScheduled) scheduleTurn();
  if (held.length === 0 && sentThisTask < kCallsPerTask) {
    sentThisTask += 1;
    return undefined;
  }
  return new Promise((resolve) => held.push(resolve));
}

async function call(command: string, channel: string, args: unknown): Promise<unknown> {
  const shell = bridge();
  // The only failure whose words are ours: there is no back end to word it.
  if (!shell) throw new IpcError(channel, "no-bridge", t("ui.error.noBridge"));
  const turn = turnToSend();
  if (turn) await turn;
  let value: unknown;
  try {
    value = await shell.invoke(command, args);
  } catch (reason) {
    if (isTransportFailure(reason)) {
      connection.unreachable();
      throw new IpcError(channel, "transport", t("ui.error.connectionLost"));
    }
    connection.reached();
    const text = textOf(reason);
    // The back end says by the kind it sends that no handler serves the channel, or that
    // the user called the call off.
    const kind = backendErrorKind(reason);
    throw new IpcError(channel, kind === "unknown_channel" ? "unknown-channel" : kind === "cancelled" ? "cancelled" : "handler", text);
  }
  connection.reached();
  const refusal = refusalOf(value);
  if (refusal !== undefined) throw new IpcError(channel, "refused", refusal);
  return value;
}

// A request and its answer through the channel dispatcher, typed by the channel table.
export function invoke<C extends ChannelName>(channel: C, ...[payload = {}]: RequestArgs<C>): Promise<AnswerOf<C>> {
  return call("ipc_invoke", channel, { channel, payload }) as Promise<AnswerOf<C>>;
}

// The chat road: the answer comes at once, what happens next arrives as events.
export function send<C extends ChannelName>(channel: C, ...[payload = {}]: RequestArgs<C>): Promise<AnswerOf<C>> {
  return call("ipc_send", channel, { channel, payload }) as Promise<AnswerOf<C>>;
}

// One of the shell's direct commands (`knowledge_list`, `plugin:app|version`, …).
export function command<T>(name: string, args: unknown = {}): Promise<T> {
  return call(name, name, args) as Promise<T>;
}
