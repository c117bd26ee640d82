// The run reports above every screen: reports that say the same thing are one notice.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { DiagnosticsNotice } from "./DiagnosticsNotice";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const report = (id: string, trigger: string, summary = "") => ({ id, trigger, status: "pending", createdAt: "2027-01-03T10:00:00Z", summary });

describe("the run reports", () => {
  it("shows two unclean ends as one counted notice beside a report of another kind, and discarding it discards both", async () => {
    let pending = [report("a", "startup_recovery"), report("b", "startup_recovery"), report("c", "panic")];
    const bridge = new FakeBridge((command, args) => {
      if (command !== "ipc_invoke") return null;
      if (channelOf(args) === "logs:list-pending-reports") return pending;
      if (channelOf(args) === "logs:dismiss-report") {
        const { reportId } = payloadOf(args) as { reportId: string };
        pending = pending.filter((item) => item.id !== reportId);
        return { success: true };
      }
      return [];
    }).install();
    render(<DiagnosticsNotice />);
    const region = await screen.findByRole("region", { name: "运行报告" });
    await waitFor(() => expect(region.querySelectorAll(".ui-banner")).toHaveLength(2));
    const unclean = [...region.querySelectorAll(".ui-banner")].filter((banner) => banner.textContent?.includes("上次没有正常退出"));
    expect(unclean).toHaveLength(1);
    expect(unclean[0]!.textContent).toContain("（共 2 次）");

    const discard = [...unclean[0]!.querySelectorAll("button")].find((button) => button.textContent === "忽略此报告")!;
    await userEvent.click(discard);
    await waitFor(() => expect(region.querySelectorAll(".ui-banner")).toHaveLength(1));
    expect(region.textContent).not.toContain("上次没有正常退出");
    const dismissed = bridge.calls.filter((call) => channelOf(call.args) === "logs:dismiss-report").map((call) => payloadOf(call.args));
    expect(dismissed).toEqual([{ reportId: "a" }, { reportId: "b" }]);
  });
});
