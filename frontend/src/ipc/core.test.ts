import { afterEach, describe, expect, it } from "vitest";
import { command, invoke, IpcError, send } from "./core";
import { FakeBridge } from "./fakeBridge";

// These cases are about the road, not any one channel: some names are made up.
const call = invoke as unknown as <T>(channel: string, payload?: unknown) => Promise<T>;

afterEach(() => {
  delete window.__VANTOR_IPC__;
});

async function failure(promise: Promise<unknown>): Promise<IpcError> {
  try {
    await promise;
  } catch (error) {
    expect(error).toBeInstanceOf(IpcError);
    return error as IpcError;
  }
  throw new Error("the call did not fail");
}

describe("a channel call's failures become one IpcError with the back end's text", () => {
  const cases: { name: string; answer: () => unknown; kind: string; message: string }[] = [
    {
      name: "the dispatcher refuses an unknown channel",
      answer: () =>
        Promise.reject(Object.assign(new Error("Vantor host does not recognize channel `x:y`."), { errorKind: "unknown_channel" })),
      kind: "unknown-channel",
      message: "Vantor host does not recognize channel `x:y`.",
    },
    {
      name: "a handler's text that reads like the dispatcher's is still the handler's",
      answer: () =>
        Promise.reject(Object.assign(new Error("Vantor host does not recognize channel `x:y`."), { errorKind: "other" })),
      kind: "handler",
      message: "Vantor host does not recognize channel `x:y`.",
    },
    {
      name: "a dialog the user closed is called off, not failed",
      answer: () => Promise.reject(Object.assign(new Error("User canceled."), { errorKind: "cancelled" })),
      kind: "cancelled",
      message: "User canceled.",
    },
    {
      name: "a handler fails with its own text",
      answer: () => Promise.reject(new Error("状态锁已损坏")),
      kind: "handler",
      message: "状态锁已损坏",
    },
    {
      name: "a bridge rejects with a bare string",
      answer: () => Promise.reject("会话不存在"),
      kind: "handler",
      message: "会话不存在",
    },
    {
      name: "an answer says success false with an error",
      answer: () => ({ success: false, error: "请先填写 API Key" }),
      kind: "refused",
      message: "请先填写 API Key",
    },
    {
      name: "an answer says success false with only a message",
      answer: () => ({ success: false, message: "API Base URL is required", models: [] }),
      kind: "refused",
      message: "API Base URL is required",
    },
    {
      name: "an answer says success false and gives no reason",
      answer: () => ({ success: false, error: "" }),
      kind: "refused",
      message: "操作失败",
    },
  ];
  it.each(cases)("$name", async ({ answer, kind, message }) => {
    new FakeBridge(answer).install();
    const error = await failure(call("some:channel", { a: 1 }));
    expect(error.kind).toBe(kind);
    expect(error.message).toBe(message);
    expect(error.channel).toBe("some:channel");
  });

  it("says so when the page has no bridge", async () => {
    const error = await failure(call("app:get-version"));
    expect(error.kind).toBe("no-bridge");
    expect(error.message).toBe("页面没有连上 Vantor 服务，现在无法读取或保存。");
  });
});

describe("answers that succeed pass through as they are", () => {
  it.each([["2.2.0"], [null], [[]], [{ success: true, source: { id: "s" } }], [{ ready: false, reason: "missing_source" }]])(
    "%j",
    async (value) => {
      new FakeBridge(() => value).install();
      await expect(call("x:y")).resolves.toEqual(value);
    },
  );
});

describe("the three roads name their command", () => {
  it("invoke and send wrap channel and payload; a direct command passes its arguments", async () => {
    const bridge = new FakeBridge(() => null).install();
    await call("db:get-settings");
    await send("chat:cancel", { sessionId: "s1" });
    await command("knowledge_list", { limit: 3 });
    expect(bridge.calls).toEqual([
      { command: "ipc_invoke", args: { channel: "db:get-settings", payload: {} } },
      { command: "ipc_send", args: { channel: "chat:cancel", payload: { sessionId: "s1" } } },
      { command: "knowledge_list", args: { limit: 3 } },
    ]);
  });
});

describe("calls made together", () => {
  it("all go out in the order they were made, a few in the task that made them, and each gets its own answer", async () => {
    const bridge = new FakeBridge((_command, args) => (args as { payload: { n: number } }).payload.n * 10).install();
    // A task of its own: the calls of the tests before were made in this one.
    await new Promise((resolve) => setTimeout(resolve, 0));
    const answers = Array.from({ length: 8 }, (_, n) => call<number>("test:echo", { n }));
    await Promise.resolve();
    await Promise.resolve();
    const sentAtOnce = bridge.calls.length;
    expect(sentAtOnce).toBeGreaterThan(0);
    expect(sentAtOnce).toBeLessThan(8);
    expect(await Promise.all(answers)).toEqual([0, 10, 20, 30, 40, 50, 60, 70]);
    expect(bridge.calls.map((made) => (made.args as { payload: { n: number } }).payload.n)).toEqual([0, 1, 2, 3, 4, 5, 6, 7]);
  });
});
