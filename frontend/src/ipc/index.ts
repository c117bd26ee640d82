// What a screen may take from the channel layer as a whole. The calls themselves are
// not here: a screen reaches the back end only through the typed functions of `ipc/`.
export { IpcError } from "./ipcError";
export type { IpcErrorKind } from "./ipcError";
export { refusalOf } from "./core";
export { events } from "./events";
export { bridge } from "./bridge";
export type { VantorBridge } from "./bridge";
