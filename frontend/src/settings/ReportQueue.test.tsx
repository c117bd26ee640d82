// The diagnostics report queue over its store, against a fake back end.
import { cleanup, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { ReportQueue } from "./ReportQueue";

beforeAll(() => {
  // The test's document has the dialog element without its modal methods.
  HTMLDialogElement.prototype.showModal ??= function (this: HTMLDialogElement) {
    this.setAttribute("open", "");
  };
  HTMLDialogElement.prototype.close ??= function (this: HTMLDialogElement) {
    this.removeAttribute("open");
  };
});
afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const report = (id: string) => ({ id, trigger: "crash", status: "pending", createdAt: "2026-01-01", summary: `crash ${id}` });

describe("the report queue", () => {
  it("follows the pending event, asks before a first upload, gives the remembered consent first, and shows a refused upload", async () => {
    const user = userEvent.setup();
    let reports = [report("r1")];
    let consent = "none";
    const bridge = new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "db:get-settings") return { diagnostics_upload_consent: consent };
      if (channel === "logs:list-pending-reports") return reports;
      if (channel === "logs:get-status") return { uploadConfigured: true };
      if (channel === "logs:set-upload-consent") consent = "granted";
      if (channel === "logs:upload-report") return { success: false, error: "upload service unreachable" };
      return {};
    }).install();
    render(<ReportQueue />);
    await screen.findByText("crash r1");
    reports = [...reports, report("r2")];
    bridge.emit("diagnostics:report-pending", {});
    const second = (await screen.findByText("crash r2")).closest("li")!;

    await user.click(within(second).getByRole("button", { name: t("system.reports.upload") }));
    const dialog = await screen.findByRole("dialog");
    await user.click(within(dialog).getByRole("checkbox", { name: t("system.reports.consentRemember") }));
    await user.click(within(dialog).getByRole("button", { name: t("system.reports.consentSend") }));
    expect(await screen.findByText(/upload service unreachable/)).toBeTruthy();
    const order = bridge.calls.map((call) => channelOf(call.args)).filter((channel) => channel.startsWith("logs:set") || channel.startsWith("logs:upload"));
    expect(order).toEqual(["logs:set-upload-consent", "logs:upload-report"]);
    // With the consent given, the next upload goes without asking.
    await screen.findByRole("button", { name: t("system.reports.withdraw") });
    await user.click(within(second).getByRole("button", { name: t("system.reports.upload") }));
    await expect.poll(() => bridge.calls.filter((call) => channelOf(call.args) === "logs:upload-report").length).toBe(2);
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("the report queue with no diagnostics service set up", () => {
  it("offers export and discard but no upload, and says the reports stay on this machine", async () => {
    new FakeBridge((_command, args) => {
      const channel = channelOf(args);
      if (channel === "logs:list-pending-reports") return [report("r1")];
      if (channel === "logs:get-status") return { uploadConfigured: false };
      return {};
    }).install();
    render(<ReportQueue />);
    const item = (await screen.findByText("crash r1")).closest("li")!;
    expect(within(item).getByRole("button", { name: t("system.reports.export") })).toBeTruthy();
    expect(within(item).getByRole("button", { name: t("system.reports.dismiss") })).toBeTruthy();
    expect(within(item).queryByRole("button", { name: t("system.reports.upload") })).toBeNull();
    expect(screen.getByText(t("system.reports.localOnly"))).toBeTruthy();
  });
});
