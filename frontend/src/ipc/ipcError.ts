// Every failure of a channel call, whichever of the back end's three forms it came in:
// the dispatcher refusing an unknown channel, a handler's own error text, or an answer
// `{success: false, error}`. `message` is the back end's own text, shown as it stands.
// "transport" is a call that never reached a back end; its words are ours. "cancelled"
// is one the user called off (a dialog closed without a choice).
export type IpcErrorKind = "no-bridge" | "transport" | "unknown-channel" | "handler" | "refused" | "cancelled";

export class IpcError extends Error {
  readonly channel: string;
  readonly kind: IpcErrorKind;
  constructor(channel: string, kind: IpcErrorKind, message: string) {
    super(message);
    this.name = "IpcError";
    this.channel = channel;
    this.kind = kind;
  }
}
