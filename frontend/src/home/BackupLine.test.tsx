// The home screen's backup line: quiet while backups are good, a warning with one click
// to the backup panel when there is no target or no good backup for a week.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { BackupLine } from "./BackupLine";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
  location.hash = "";
});

const kDay = 24 * 3600 * 1000;
const target = { kind: "folder", location: "/media/drive/backups" };

function backEnd(settings: { target: unknown }, status: Record<string, unknown>) {
  return new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (channel === "backup:get-settings") return { ...settings, schedule: { enabled: true, interval: "daily", hour: 3 }, hasPassword: true };
    if (channel === "backup:status") return status;
    return {};
  }).install();
}

describe("the home screen's backup line", () => {
  it.each([
    ["no target", null, {}, "home.backup.noTarget", "home.backup.setUp"],
    ["a target never backed up to", target, {}, "home.backup.never", "home.backup.open"],
    ["a last good backup eight days ago", target, { lastSuccess: { at: Date.now() - 8 * kDay } }, "home.backup.stale", "home.backup.open"],
  ] as const)("warns of %s, one click from the backup panel", async (_name, stored, status, warning, action) => {
    backEnd({ target: stored }, { state: "idle", ...status });
    render(<BackupLine />);
    await waitFor(() => expect(screen.getByTestId("home-backup").textContent).toContain(t(warning, { count: 8, when: "" }).slice(0, 6)));
    await userEvent.click(screen.getByRole("button", { name: t(action) }));
    expect(location.hash).toBe("#/settings?group=backup");
  });

  it("says when the last good backup was when it is within the week, and that one runs", async () => {
    const bridge = backEnd({ target }, { state: "idle", lastSuccess: { at: Date.now() - 6 * kDay } });
    render(<BackupLine />);
    await waitFor(() => expect(screen.getByTestId("home-backup").textContent).toMatch(/^上次备份：/));
    expect(screen.queryByRole("alert")).toBeNull();
    bridge.emit("backup:progress", { state: "running", lastSuccess: { at: Date.now() - 6 * kDay } });
    expect(await screen.findByText(t("home.backup.running"))).toBeTruthy();
  });
});
