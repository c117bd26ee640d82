// The home screen keeping its cards current while it is open, against a fake back end
// whose answers the test releases one by one.
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { t } from "../i18n";
import { channelOf, FakeBridge } from "../ipc/fakeBridge";
import { kBurstMs } from "../app/live";
import { HomeScreen } from "./HomeScreen";

afterEach(() => {
  cleanup();
  delete window.__VANTOR_IPC__;
});

interface Held<T> {
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

// A back end whose answers to `held` channels wait until the test gives them; the other
// channels answer from `answers` at once.
function heldBackEnd(answers: Record<string, () => unknown>, held: string[]) {
  const waiting = new Map<string, Held<unknown>[]>();
  const bridge = new FakeBridge((_command, args) => {
    const channel = channelOf(args);
    if (held.includes(channel)) {
      return new Promise((resolve, reject) => {
        waiting.set(channel, [...(waiting.get(channel) ?? []), { resolve, reject }]);
      });
    }
    return answers[channel]?.() ?? [];
  }).install();
  const reads = (channel: string) => bridge.calls.filter((call) => channelOf(call.args) === channel).length;
  // The oldest answer still owed on `channel`.
  const next = async (channel: string): Promise<Held<unknown>> => {
    await waitFor(() => expect(waiting.get(channel)?.length ?? 0).toBeGreaterThan(0));
    return waiting.get(channel)!.shift()!;
  };
  const owed = (channel: string) => waiting.get(channel)?.length ?? 0;
  return { bridge, reads, next, owed };
}

const page = (...titles: string[]) => ({
  items: titles.map((title, at) => ({ itemId: `n${at}`, kind: "text-note", title, updatedAt: "2026-05-01T08:00:00Z" })),
  total: titles.length,
  kindCounts: {},
  nextCursor: null,
});
const draft = (title: string) => ({ path: `${title}.md`, name: `${title}.md`, title, isDirectory: false, draftType: "article", updatedAt: 1 });
const task = (id: string, name: string) => ({ id, name, enabled: true, mode: "daily", prompt: "p", nextRunAt: "2026-05-02T08:00:00Z" });

const card = (name: string) => screen.getByRole("region", { name });
// Long enough for a burst to have been read, had it been read more than once.
const pastBurst = () => act(() => new Promise((resolve) => setTimeout(resolve, kBurstMs * 3)));

describe("the home screen while it is open", () => {
  it("reads a burst of knowledge events once, one read at a time, and shows the answer asked for last", async () => {
    const back = heldBackEnd({ "manuscripts:list": () => [draft("秋日长文")] }, ["knowledge:list-page"]);
    render(<HomeScreen />);
    (await back.next("knowledge:list-page")).resolve(page());
    expect(await within(card("最近的素材")).findByText(t("home.material.none"))).toBeTruthy();

    // One note added: the catalog, the change and the note are announced in a row.
    for (const name of ["knowledge:catalog-updated", "knowledge:changed", "knowledge:note-updated", "knowledge:changed"]) back.bridge.emit(name, {});
    const second = await back.next("knowledge:list-page");
    expect(back.reads("knowledge:list-page")).toBe(2);
    // A second note while that read is under way: no second read beside it, and the card
    // keeps what it showed, with no loading line in its place.
    back.bridge.emit("knowledge:catalog-updated", {});
    back.bridge.emit("knowledge:changed", {});
    await pastBurst();
    expect(back.reads("knowledge:list-page")).toBe(2);
    expect(within(card("最近的素材")).getByText(t("home.material.none"))).toBeTruthy();
    expect(within(card("最近的素材")).queryByText(t("shell.loading"))).toBeNull();

    // The read under way answers what it saw (the first note); only then is the change
    // that came during it read, once, and its answer stays.
    second.resolve(page("第一条笔记"));
    expect(await within(card("最近的素材")).findByText("第一条笔记")).toBeTruthy();
    (await back.next("knowledge:list-page")).resolve(page("第二条笔记", "第一条笔记"));
    expect(await within(card("最近的素材")).findByText("第二条笔记")).toBeTruthy();
    await pastBurst();
    expect(back.reads("knowledge:list-page")).toBe(3);
    expect(back.owed("knowledge:list-page")).toBe(0);
  });

  it("keeps the last list beside a failed re-read's error, and reads again on retry", async () => {
    const back = heldBackEnd({ "manuscripts:list": () => [draft("秋日长文")] }, ["knowledge:list-page"]);
    render(<HomeScreen />);
    (await back.next("knowledge:list-page")).resolve(page("第一条笔记"));
    await within(card("最近的素材")).findByText("第一条笔记");

    back.bridge.emit("knowledge:catalog-updated", {});
    (await back.next("knowledge:list-page")).reject(new Error("知识库目录正忙，请稍后再试。"));
    const alert = await within(card("最近的素材")).findByRole("alert");
    expect(alert.textContent).toContain(t("home.refreshFailed", { reason: "知识库目录正忙，请稍后再试" }));
    expect(within(card("最近的素材")).getByText("第一条笔记")).toBeTruthy();

    fireEvent.click(within(alert).getByRole("button", { name: t("ui.retry") }));
    (await back.next("knowledge:list-page")).resolve(page("第二条笔记", "第一条笔记"));
    expect(await within(card("最近的素材")).findByText("第二条笔记")).toBeTruthy();
    expect(within(card("最近的素材")).queryByRole("alert")).toBeNull();
  });

  it("reads the manuscripts again when the window is back, and the schedule when the runner's tasks changed", async () => {
    let drafts = [draft("秋日长文")];
    let scheduled = [task("t1", "周三发布")];
    const back = heldBackEnd(
      {
        "knowledge:list-page": () => page(),
        "manuscripts:list": () => drafts,
        "kestrix:runner-list-scheduled": () => scheduled,
      },
      [],
    );
    render(<HomeScreen />);
    await within(card("接下来发布")).findByText("周三发布");
    await within(card("在写的稿件")).findByText("秋日长文");

    drafts = [draft("冬日短篇"), ...drafts];
    act(() => {
      window.dispatchEvent(new Event("focus"));
      document.dispatchEvent(new Event("visibilitychange"));
    });
    expect(await within(card("在写的稿件")).findByText("冬日短篇")).toBeTruthy();
    expect(back.reads("manuscripts:list")).toBe(2);

    // Every tick sends the runner's state; only a change in its tasks is read.
    const status = (tasks: unknown[]) => ({ enabled: true, isTicking: false, scheduledTasks: tasks });
    back.bridge.emit("kestrix:runner-status", status(scheduled));
    await waitFor(() => expect(back.reads("kestrix:runner-list-scheduled")).toBe(2));
    back.bridge.emit("kestrix:runner-status", status(scheduled));
    await pastBurst();
    expect(back.reads("kestrix:runner-list-scheduled")).toBe(2);
    scheduled = [task("t0", "周一发布"), ...scheduled];
    scheduled[0]!.nextRunAt = "2026-05-01T09:00:00Z";
    back.bridge.emit("kestrix:runner-status", status(scheduled));
    expect(await within(card("接下来发布")).findByText("周一发布")).toBeTruthy();
    expect(back.reads("kestrix:runner-list-scheduled")).toBe(3);
  });

  it("reads the runs and the manuscripts again when a Kestrix run starts or ends, and not on a chat's words", async () => {
    let runs: unknown[] = [];
    const back = heldBackEnd(
      {
        "knowledge:list-page": () => page(),
        "manuscripts:list": () => [draft("秋日长文")],
        "kestrix:runner-list-job-executions": () => runs,
      },
      [],
    );
    render(<HomeScreen />);
    await within(card("最近运行")).findByText(t("home.runs.none"));
    const envelope = (eventType: string, payload: unknown) => ({ eventType, sessionId: "s1", payload });

    back.bridge.emit("runtime:event", envelope("runtime:text-delta", { stream: "response", content: "海边" }));
    back.bridge.emit("runtime:event", envelope("runtime:checkpoint", { checkpointType: "chat.response_end" }));
    await pastBurst();
    expect(back.reads("kestrix:runner-list-job-executions")).toBe(1);

    runs = [{ id: "e1", definitionId: "d1", status: "running", createdAt: "2026-05-01T08:00:00Z", title: "周三巡检" }];
    back.bridge.emit("runtime:event", envelope("runtime:checkpoint", { checkpointType: "task.start" }));
    expect(await within(card("最近运行")).findByText("周三巡检")).toBeTruthy();
    runs = [{ ...runs[0] as object, status: "completed", completedAt: "2026-05-01T08:01:00Z" }];
    back.bridge.emit("kestrix:task-event", { eventType: "task_completed", taskId: "t1", taskName: "周三巡检" });
    back.bridge.emit("kestrix:runner-message", {});
    expect(await within(card("最近运行")).findByText(new RegExp(t("home.run.done")))).toBeTruthy();
    // A run may leave a copy manuscript: the tree is read with each of its ends.
    await waitFor(() => expect(back.reads("manuscripts:list")).toBe(3));
    await pastBurst();
    expect(back.reads("kestrix:runner-list-job-executions")).toBe(3);
  });
});

describe("the home screen's recent runs", () => {
  it("labels each run by its status, whatever error its attempts left", async () => {
    // The back end keeps the last attempt's error on an execution, also once a retry
    // succeeded or the run was stopped.
    const cases = [
      { title: "重试后成功", status: "succeeded", lastError: "AI request failed: HTTP 500", label: "home.run.done" },
      { title: "中途停止", status: "cancelled", lastError: "Cancelled by user", label: "home.run.stopped" },
      { title: "三次都失败", status: "dead_lettered", lastError: "AI request failed: HTTP 500", label: "home.run.failed" },
      { title: "等待重试", status: "retrying", lastError: "AI request failed: HTTP 500", label: "kestrix.run.retrying" },
    ] as const;
    const runs = cases.map((entry, at) => ({
      id: `e${at}`, definitionId: `d${at}`, status: entry.status, lastError: entry.lastError, title: entry.title,
      createdAt: String(1_780_000_000_000 + at), completedAt: entry.status === "retrying" ? null : String(1_780_000_060_000 + at),
    }));
    heldBackEnd({ "kestrix:runner-list-job-executions": () => runs }, []);
    render(<HomeScreen />);
    for (const entry of cases) {
      const row = await within(card("最近运行")).findByRole("button", { name: new RegExp(entry.title) });
      expect(row.querySelector(".home-row__detail")?.textContent).toMatch(new RegExp(`^${t(entry.label)} · `));
    }
  });
});
