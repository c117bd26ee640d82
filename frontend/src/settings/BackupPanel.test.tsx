// The backup panel following a run through its events, against a fake back end.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { stubResizeObserver } from "../chat/testLayout";
import { t } from "../i18n";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { BackupPanel } from "./BackupPanel";

beforeEach(() => stubResizeObserver());

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const settings = (fields: Record<string, unknown> = {}) => ({
  target: { kind: "folder", location: "/media/drive/backups" },
  schedule: { enabled: true, interval: "daily", hour: 3 },
  retention: { keepDaily: 7, keepWeekly: 4 },
  include: { secrets: false },
  hasPassword: true,
  hasStorageKeys: false,
  resticAvailable: true,
  ...fields,
});

function backEnd(stored: Record<string, unknown>) {
  return new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (channel === "backup:get-settings") return stored;
    if (channel === "backup:status") return { state: "idle" };
    if (channel === "backup:run-now") return { started: true };
    if (channel === "backup:save-settings") return { ...stored, ...(payloadOf(args) as object) };
    return {};
  }).install();
}

describe("the backup panel", () => {
  it("shows a run's progress from its events, then the last good backup, while its button waits", async () => {
    const bridge = backEnd(settings());
    render(<BackupPanel />);
    await userEvent.click(await screen.findByRole("button", { name: t("backup.runNow") }));
    expect(bridge.calls.some((call) => channelOf(call.args) === "backup:run-now")).toBe(true);
    const progress = { phase: "uploading", percent: 42.5, filesDone: 3, filesTotal: 10, bytesDone: 2 << 20, bytesTotal: 5 << 20 };
    bridge.emit("backup:progress", { state: "running", progress });
    const bar = await screen.findByRole("progressbar", { name: t("backup.progress.label") });
    expect(bar.getAttribute("value")).toBe("42.5");
    const status = screen.getByTestId("backup-status").textContent;
    expect(status).toContain(`${t("backup.phase.uploading")} · 42%`);
    expect(status).toContain("3 / 10");
    expect(status).toContain("2 MB / 5 MB");
    expect(screen.getByRole("button", { name: t("backup.runNow") }).getAttribute("aria-busy")).toBe("true");

    bridge.emit("backup:progress", {
      state: "idle",
      lastSuccess: { at: Date.now(), snapshotId: "ab".repeat(32), addedBytes: 24_600, totalBytes: 4_300_000, durationMs: 2_900 },
    });
    await waitFor(() => expect(screen.queryByRole("progressbar")).toBeNull());
    expect(screen.getByTestId("backup-last-success").textContent).toContain("24 KB");
  });

  it("keeps the secrets box off, and asks for a password before a first target is saved", async () => {
    const bridge = backEnd(settings({ target: null, hasPassword: false, schedule: { enabled: false, interval: "daily", hour: 3 } }));
    render(<BackupPanel />);
    await screen.findByText(t("backup.status.noTarget"));
    expect(screen.getByRole("checkbox", { name: t("backup.include.secrets") }).getAttribute("aria-checked")).toBe("false");
    expect(screen.getByRole("button", { name: t("backup.runNow") }).hasAttribute("disabled")).toBe(true);
    await userEvent.type(screen.getByLabelText(t("backup.folder.path")), "/media/drive/backups");
    await userEvent.click(screen.getByRole("button", { name: t("backup.save") }));
    expect(await screen.findByText(t("backup.required"))).toBeTruthy();
    expect(bridge.calls.some((call) => channelOf(call.args) === "backup:save-settings")).toBe(false);
  });
});
