import { afterEach, describe, expect, it, vi } from "vitest";
import { events } from "./events";
import { FakeBridge } from "./fakeBridge";

afterEach(() => {
  delete window.__VANTOR_IPC__;
});

describe("the event bus", () => {
  it("listens once on the bridge per event and fans out to every subscriber", () => {
    const bridge = new FakeBridge(() => null).install();
    const first = vi.fn();
    const second = vi.fn();
    const other = vi.fn();
    const offFirst = events.on("settings:updated", first);
    const offSecond = events.on("settings:updated", second);
    const offOther = events.on("llm-readiness:state-changed", other);
    expect(bridge.listenerCount("settings:updated")).toBe(1);

    bridge.emit("settings:updated", { updatedAt: "1" });
    expect(first).toHaveBeenCalledWith({ updatedAt: "1" });
    expect(second).toHaveBeenCalledWith({ updatedAt: "1" });
    expect(other).not.toHaveBeenCalled();

    offFirst();
    bridge.emit("settings:updated", { updatedAt: "2" });
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).toHaveBeenCalledTimes(2);
    expect(bridge.listenerCount("settings:updated")).toBe(1);

    offSecond();
    expect(bridge.listenerCount("settings:updated")).toBe(0);
    offSecond();
    offOther();
    expect(bridge.listenerCount("llm-readiness:state-changed")).toBe(0);
  });

  it("listens again after the last subscriber left", () => {
    const bridge = new FakeBridge(() => null).install();
    events.on("space:changed", vi.fn())();
    const handler = vi.fn();
    const off = events.on("space:changed", handler);
    bridge.emit("space:changed", 7);
    expect(handler).toHaveBeenCalledWith(7);
    off();
  });

  it("a handler that throws does not stop the others", () => {
    const bridge = new FakeBridge(() => null).install();
    const spy = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const after = vi.fn();
    const offBad = events.on("plugins:changed", () => {
      throw new Error("boom");
    });
    const offGood = events.on("plugins:changed", after);
    bridge.emit("plugins:changed", null);
    expect(after).toHaveBeenCalledTimes(1);
    offBad();
    offGood();
    spy.mockRestore();
  });
});
