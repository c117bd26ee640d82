// A run's pane against a fake back end: the run as the run list reads it, and its whole
// answer read from the run's chat when the pane shows it.
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { listRuns } from "../ipc/kestrix";
import { errorText } from "../ui";
import { RunDetail } from "./Runs";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

const kSession = "context-session:kestrix:automation:default:scheduled:t1";
const kWhole = `${"早餐要做得简单。".repeat(50)}结尾`;
const kSummary = [...kWhole].slice(0, 280).join("");

const execution = (patch: Record<string, unknown>) => ({
  id: "e1", definitionId: "d1", title: "早餐笔记", sessionId: kSession, outputSummary: kSummary,
  createdAt: "1780000000000", completedAt: "1780000060000", status: "succeeded", lastError: null, artifacts: [], ...patch,
});

// The run as the screen gets it, with `messages` answering its chat (a function may hold
// or refuse the answer).
async function showRun(raw: Record<string, unknown>, messages: () => unknown) {
  new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (channel === "kestrix:runner-list-job-executions") return [raw];
    if (channel === "chat:get-messages") return messages();
    return [];
  }).install();
  const [run] = await listRuns();
  render(<RunDetail run={run!} onClose={() => {}} />);
}

const answerText = () => document.querySelector(".k-detail__text")?.textContent;

describe("a run's pane", () => {
  it.each([
    { status: "succeeded", lastError: "AI request failed: HTTP 500", shown: false },
    { status: "cancelled", lastError: "Cancelled by user", shown: false },
    { status: "dead_lettered", lastError: "AI request failed: HTTP 500", shown: true },
    { status: "failed", lastError: "AI request failed: HTTP 500", shown: true },
  ])("shows the error only of a run that failed: $status", async ({ status, lastError, shown }) => {
    const failed = status === "failed" || status === "dead_lettered";
    await showRun(execution({ status, lastError, ...(failed ? { outputSummary: null, sessionId: null } : {}) }), () => []);
    await screen.findByText(t(`kestrix.run.${status}` as Parameters<typeof t>[0]), { selector: ".ui-badge__text" });
    expect(document.querySelector(".k-error")?.textContent).toBe(shown ? errorText(lastError) : undefined);
  });

  it("says it reads the whole answer, then shows this run's, not what the chat said after it", async () => {
    let give: (value: unknown) => void = () => {};
    await showRun(execution({}), () => new Promise((resolve) => (give = resolve)));
    expect((await screen.findByRole("status")).textContent).toBe(t("kestrix.runs.answerLoading"));
    expect(answerText()).toBeUndefined();
    // Run by hand: its instruction is marked with its id. The user went on in the run's
    // chat afterwards, and the model wrote the post again.
    give([
      { role: "user", content: "写早餐笔记", createdAt: "1780000000001", metadata: { automationExecutionId: "e1" } },
      { role: "assistant", content: kWhole, createdAt: "1780000050000" },
      { role: "user", content: "再写一遍，结尾换一下", createdAt: "1780000090000" },
      { role: "assistant", content: `${kSummary}另一个结尾`, createdAt: "1780000099000" },
    ]);
    await waitFor(() => expect(answerText()).toBe(kWhole));
    expect(screen.queryByRole("status")).toBeNull();
    expect(screen.queryByRole("note")).toBeNull();
  });

  it.each([
    { name: "the chat cannot be read", messages: () => Promise.reject(new Error("会话不存在")) },
    { name: "the chat no longer holds the answer", messages: () => [] },
  ])("shows the summary with a note when $name", async ({ messages }) => {
    await showRun(execution({}), messages);
    expect((await screen.findByRole("note")).textContent).toBe(t("kestrix.runs.summaryOnly"));
    expect(answerText()).toBe(kSummary);
  });
});
