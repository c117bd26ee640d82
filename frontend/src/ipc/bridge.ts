// The one object the shell gives the page. The desktop window injects it into the top
// frame; the browser test bridge defines the same shape. Nothing else in the page talks
// to the back end.
//
// `invoke` rejects with the back end's error text when the back end answered with a
// failure (an Error whose `errorKind` names the back end's kind of it: "unknown_channel",
// "not_found", "other", ...), and with an error whose `transport` is true when the call never reached a back
// end (it is gone, or the road to it is). A bridge whose back end can go away also sends
// the event "bridge:connection" ({state: "lost" | "connected"}) when it goes and when one
// is there again.
export interface VantorBridge {
  invoke(command: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    __VANTOR_IPC__?: VantorBridge;
  }
}

export function bridge(): VantorBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VANTOR_IPC__;
}

// The back end's kind of the failure a rejection of `invoke` carries, if it names one.
export function backendErrorKind(reason: unknown): string | undefined {
  if (typeof reason !== "object" || reason === null) return undefined;
  const kind = (reason as { errorKind?: unknown }).errorKind;
  return typeof kind === "string" ? kind : undefined;
}

// Whether a rejection of `invoke` says the call did not reach a back end.
export function isTransportFailure(reason: unknown): boolean {
  return typeof reason === "object" && reason !== null && (reason as { transport?: unknown }).transport === true;
}
