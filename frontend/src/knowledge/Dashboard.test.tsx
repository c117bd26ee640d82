// The index card against a fake back end whose build is asked for, then runs, then ends:
// the card never says the index is done while a build waits to begin, and it keeps
// reading until the build is over, though the back end announces only the end.
import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { Dashboard } from "./Dashboard";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const status = (isBuilding: boolean, pendingCount: number) => ({
  indexedCount: 3, pendingCount, failedCount: 0, rebuildProgress: isBuilding ? 0.05 : null, lastIndexedAt: "1",
  isBuilding, lastError: null, failedFiles: [], truncatedFiles: [],
});
const board = {
  overall: { status: "idle", indexedFiles: 3, totalFiles: 3, failedFiles: 0, lastIndexedAt: "1" },
  lanes: [],
  scopes: [],
};

describe("the index card", () => {
  it("shows a build that waits to begin as waiting, follows it while it runs, and says done once it is over", async () => {
    // Waiting for its first 2.5 s, building for the next 2.5 s, then over.
    const start = Date.now();
    const phase = () => Math.floor((Date.now() - start) / 2500);
    new FakeBridge((command, args) => {
      if (command === "knowledge_get_file_index_dashboard") return board;
      if (channelOf(args) === "knowledge:get-index-status") return status(phase() === 1, phase() === 0 ? 1 : 0);
      return {};
    }).install();
    render(<Dashboard />);
    const badge = (label: string) =>
      vi.waitFor(() => expect(document.getElementById("knowledge-index-status")?.textContent).toBe(label), { timeout: 8000 });
    await badge(t("knowledge.status.pending"));
    expect(screen.getByRole("button", { name: t("knowledge.rebuild.open") }).hasAttribute("disabled")).toBe(true);
    await badge(t("knowledge.status.indexing"));
    await badge(t("knowledge.status.done"));
    expect(screen.getByRole("button", { name: t("knowledge.rebuild.open") }).hasAttribute("disabled")).toBe(false);
  });
});
