// The conversation store as the chat screen shows it: a turn's events folded into the
// transcript and the composer, a reload in the middle of a turn, and a session opened
// while another's read was still on its way.
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, describe, expect, it } from "vitest";
import { channelOf, FakeBridge, payloadOf } from "../ipc/fakeBridge";
import { ChatScreen } from "./ChatScreen";
import { Conversation } from "./store";
import { giveWindowSize } from "./testLayout";

giveWindowSize();

let bridge: FakeBridge | undefined;
afterEach(() => {
  cleanup();
  bridge = undefined;
  delete window.__VANTOR_IPC__;
  localStorage.clear();
});

interface Session {
  messages?: unknown[];
  runtime?: { isProcessing: boolean; partialResponse?: string };
}

// The chat screen opens the session it had open last.
function openScreen(sessionId: string) {
  localStorage.setItem("vantor.chat.active", sessionId);
  render(<ChatScreen />);
}

// A back end holding the given sessions; every other call answers nothing.
function backEnd(sessions: Record<string, Session | Promise<Session>>): FakeBridge {
  bridge = new FakeBridge(async (_command, args) => {
    const channel = channelOf(args);
    const payload = payloadOf(args);
    const id = typeof payload === "string" ? payload : (payload as { sessionId?: string }).sessionId ?? "";
    if (channel === "chat:get-messages") return (await sessions[id])?.messages ?? [];
    if (channel === "chat:get-runtime-state") return (await sessions[id])?.runtime ?? { isProcessing: false };
    if (channel === "sessions:get-tool-results") return [];
    if (channel === "chat:get-context-usage") return { estimatedEffectiveTokens: 0, compactThreshold: 0 };
    if (channel === "sessions:list") return Object.keys(sessions).map((id) => ({ id, title: `会话 ${id}`, updatedAt: "2026-01-01T00:00:00Z" }));
    return null;
  }).install();
  return bridge;
}

const event = (sessionId: string, eventType: string, payload: Record<string, unknown> = {}) =>
  bridge!.emit("runtime:event", { sessionId, eventType, payload });

const transcript = () => screen.getByRole("log", { name: "对话内容" });
const box = () => screen.getByRole<HTMLTextAreaElement>("textbox", { name: "消息" });
const sends = () => bridge!.calls.filter((call) => channelOf(call.args) === "chat:send-message").map((call) => payloadOf(call.args));

describe("a conversation's turn", () => {
  it("folds the turn's events into one answer, ignores another session's, ends once, and gives a failed message back", async () => {
    backEnd({ s1: {} });
    const user = userEvent.setup();
    openScreen("s1");
    await waitFor(() => expect(transcript().getAttribute("aria-busy")).toBe("false"));
    // The session list is read again when a turn ends, to show its new time and title.
    const listReads = () => bridge!.calls.filter((call) => channelOf(call.args) === "sessions:list").length;
    const before = listReads();

    await user.type(box(), "写个标题{Enter}");
    await waitFor(() => expect(sends()).toEqual([{ sessionId: "s1", message: "写个标题" }]));
    expect(box().value).toBe("");
    event("s1", "runtime:stream-start");
    event("s1", "runtime:text-delta", { stream: "thought", content: "先想想" });
    event("s1", "runtime:tool-start", { callId: "c1", name: "read_file", input: { path: "a.md" } });
    event("s1", "runtime:tool-end", { callId: "c1", name: "read_file", output: { success: true, content: "旧标题" } });
    event("s1", "runtime:text-delta", { stream: "response", content: "标题：" });
    event("s2", "runtime:text-delta", { stream: "response", content: "别人的回答" });
    event("s1", "runtime:text-delta", { stream: "response", content: "周末去公园" });
    await waitFor(() => expect(transcript().textContent).toContain("标题：周末去公园"));
    expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();
    // The thought folds once the tool runs; the step shows by its human name, done.
    expect(within(transcript()).getByRole("button", { name: /思考过程/ }).getAttribute("aria-expanded")).toBe("false");
    expect(transcript().textContent).toContain("读取文件a.md已完成");
    expect(transcript().textContent).not.toContain("别人的回答");
    expect(listReads()).toBe(before);

    event("s1", "runtime:done", { content: "标题：周末去公园" });
    await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
    await waitFor(() => expect(listReads()).toBe(before + 1));
    // The whole answer that came with the end is not shown a second time.
    expect(transcript().textContent!.split("标题：周末去公园").length).toBe(2);

    await user.type(box(), "再来一个{Enter}");
    await waitFor(() => expect(sends()).toHaveLength(2));
    event("s1", "runtime:checkpoint", { checkpointType: "chat.error", payload: { title: "模型不可用" } });
    await waitFor(() => expect(transcript().textContent).toContain("模型不可用"));
    await waitFor(() => expect(listReads()).toBe(before + 2));
    expect(box().value).toBe("再来一个");
    expect(within(transcript()).getByRole("button", { name: "重新编辑这条消息" })).toBeTruthy();
  });

  it("keeps an answer the disk did not take on screen to copy, says so, and does not offer the question again", async () => {
    backEnd({ s1: {} });
    const user = userEvent.setup();
    openScreen("s1");
    await waitFor(() => expect(transcript().getAttribute("aria-busy")).toBe("false"));
    const notSaved = {
      checkpointType: "chat.error",
      payload: {
        title: "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹",
        category: "persistence",
        detail: "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹：No space left on device",
      },
    };
    // Streamed, and then one that came whole only with its end.
    for (const [question, answer, streamed] of [
      ["写个标题", "标题：周末去公园", true],
      ["再写一个", "标题：雨天读书", false],
    ] as const) {
      await user.type(box(), `${question}{Enter}`);
      await waitFor(() => expect(sends().at(-1)).toEqual({ sessionId: "s1", message: question }));
      event("s1", "runtime:stream-start");
      if (streamed) event("s1", "runtime:text-delta", { stream: "response", content: answer });
      event("s1", "runtime:checkpoint", { checkpointType: "chat.response_end", payload: { content: answer } });
      event("s1", "runtime:checkpoint", notSaved);
      await waitFor(() => expect(transcript().textContent).toContain("这条回答已显示，但没能保存到磁盘"));
      await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
      expect(transcript().textContent!.split(answer).length).toBe(2);
      expect(box().value).toBe("");
    }
    expect(within(transcript()).queryByRole("button", { name: "重新编辑这条消息" })).toBeNull();
    expect(within(transcript()).getAllByRole("button", { name: "复制回答" })).toHaveLength(2);
  });

  it("after a reload mid-turn shows the running turn with what it said so far, and goes on with it", async () => {
    backEnd({
      s1: {
        messages: [{ id: "m1", sessionId: "s1", role: "user", content: "写个开头", createdAt: "1" }],
        runtime: { isProcessing: true, partialResponse: "从前" },
      },
    });
    openScreen("s1");
    await waitFor(() => expect(transcript().textContent).toContain("从前"));
    expect(transcript().textContent).toContain("写个开头");
    expect(screen.getByRole("button", { name: "停止" })).toBeTruthy();

    event("s1", "runtime:text-delta", { stream: "response", content: "有座山" });
    await waitFor(() => expect(transcript().textContent).toContain("从前有座山"));
    event("s1", "runtime:done", { content: "从前有座山" });
    await waitFor(() => expect(screen.getByRole("button", { name: "发送" })).toBeTruthy());
    expect(transcript().textContent!.split("从前有座山").length).toBe(2);
  });
});

describe("the conversation store", () => {
  it("drops the answer of a session left before it came, and keeps each session's draft", async () => {
    let answerFirst!: (session: Session) => void;
    backEnd({
      slow: new Promise<Session>((resolve) => (answerFirst = resolve)),
      quick: { messages: [{ id: "q1", sessionId: "quick", role: "user", content: "快的", createdAt: "1" }] },
    });
    localStorage.setItem("vantor.chat.draft:quick", "还没发的草稿");
    const conversation = new Conversation("slow");
    const detach = conversation.attach();
    conversation.setDraft("慢的草稿");
    conversation.open("quick");
    expect(conversation.snapshot().draft).toBe("还没发的草稿");
    await waitFor(() => expect(conversation.snapshot().loading).toBe(false));
    answerFirst({
      messages: [{ id: "s1", sessionId: "slow", role: "user", content: "慢的", createdAt: "1" }],
      runtime: { isProcessing: true, partialResponse: "不该出现" },
    });
    await new Promise((resolve) => setTimeout(resolve, 20));
    const { rows, running, sessionId } = conversation.snapshot();
    expect(sessionId).toBe("quick");
    expect(rows.map((row) => row.key)).toEqual(["m:q1"]);
    expect(running).toBe(false);

    conversation.open("slow");
    expect(conversation.snapshot().draft).toBe("慢的草稿");
    detach();
  });
});
