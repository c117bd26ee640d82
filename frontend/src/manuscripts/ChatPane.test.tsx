// The manuscript's chat pane reads the same conversation store as the chat screen: after a
// reload in the middle of a turn it shows that turn running, offers Stop rather than a
// second send, and tells the editor once when the turn ends.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, expect, it, vi } from "vitest";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { ChatPane } from "./ChatPane";

const kSizes = ["clientHeight", "clientWidth"] as const;
beforeAll(() => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  // No layout in the test's document: the transcript is given a size so its rows are drawn.
  for (const name of kSizes) Object.defineProperty(HTMLElement.prototype, name, { configurable: true, get: () => 800 });
});
afterAll(() => {
  for (const name of kSizes) delete (HTMLElement.prototype as unknown as Record<string, unknown>)[name];
});
afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

it("after a reload mid-turn shows the running turn and its answer so far, and says once when it ends", async () => {
  const bridge = new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (channel === "chat:get-messages") return [{ id: "m1", sessionId: "s1", role: "user", content: "改写结尾", createdAt: "1" }];
    if (channel === "chat:get-runtime-state") return { isProcessing: true, partialResponse: "新的结尾" };
    return channel === "sessions:get-tool-results" ? [] : null;
  }).install();
  const ended = vi.fn();
  render(<ChatPane sessionId="s1" onTurnEnded={ended} />);
  const transcript = () => screen.getByRole("log").textContent ?? "";
  await waitFor(() => expect(transcript()).toContain("新的结尾"));
  expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();
  expect(screen.queryByRole("button", { name: "发送" })).toBeNull();

  bridge.emit("runtime:event", { sessionId: "s1", eventType: "runtime:text-delta", payload: { stream: "response", content: "写好了" } });
  bridge.emit("runtime:event", { sessionId: "s1", eventType: "runtime:done", payload: { content: "新的结尾写好了" } });
  await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
  expect(transcript()).toContain("新的结尾写好了");
  expect(ended).toHaveBeenCalledTimes(1);
});
