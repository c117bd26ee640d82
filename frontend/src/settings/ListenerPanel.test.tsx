// The listener panel over its store, against a fake back end.
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { events } from "../ipc/events";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { ListenerPanel } from "./ListenerPanel";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const stopped = { listening: false, host: "127.0.0.1", port: 4100 };

describe("the listener panel", () => {
  it("checks the port before sending, and a start that fails to listen says why", async () => {
    const user = userEvent.setup();
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "assistant:daemon-start") return { ...stopped, lastError: "address in use" };
      return stopped;
    }).install();
    render(<ListenerPanel />);
    await screen.findByText(t("system.listener.stopped"));
    const port = screen.getByRole("textbox", { name: t("system.listener.port") });
    await user.clear(port);
    await user.type(port, "70000");
    await user.click(screen.getByRole("button", { name: t("system.listener.start") }));
    expect(await screen.findByText(t("system.listener.portInvalid"))).toBeTruthy();
    expect(bridge.calls.some((call) => channelOf(call.args) === "assistant:daemon-start")).toBe(false);

    await user.clear(port);
    await user.type(port, "4200");
    await user.click(screen.getByRole("button", { name: t("system.listener.start") }));
    expect(await screen.findByText(t("ui.error.otherSaid", { reason: "address in use" }))).toBeTruthy();
    const sent = bridge.calls.find((call) => channelOf(call.args) === "assistant:daemon-start")!;
    expect(payloadOf(sent.args)).toEqual({ host: "127.0.0.1", port: 4200 });
  });

  it("shows the status event's state and its log lines newest first", async () => {
    const bridge = new FakeBridge(() => stopped).install();
    render(<ListenerPanel />);
    await screen.findByText(t("system.listener.stopped"));
    bridge.emit("assistant:daemon-status", { listening: true, host: "127.0.0.1", port: 4100 });
    expect(await screen.findByText(t("system.listener.listening", { address: "127.0.0.1:4100" }))).toBeTruthy();
    // The log is followed from the page's start, before this test's bridge was put in
    // place: its lines go straight onto the page's bus.
    events.dispatch("assistant:daemon-log", { at: "", level: "info", message: "first request" });
    events.dispatch("assistant:daemon-log", { at: "", level: "warn", message: "second request" });
    events.dispatch("assistant:daemon-log", { level: "info" });
    const log = await screen.findByRole("list", { name: t("system.listener.recent") });
    expect(within(log).getAllByRole("listitem").map((line) => line.textContent?.trim())).toEqual(["second request", "first request"]);
  });
});
