// The one object the shell gives the page. The desktop window injects it into the top
// frame; the browser test bridge defines the same shape. Nothing else in the page talks
// to the back end.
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
