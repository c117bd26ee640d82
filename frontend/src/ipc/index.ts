export { IpcError, invoke, send, command, refusalOf } from "./core";
export type { IpcErrorKind } from "./core";
export { events } from "./events";
export { bridge } from "./bridge";
export type { VantorBridge } from "./bridge";
