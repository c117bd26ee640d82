import { beforeEach, describe, expect, it, vi } from "vitest";
import type { ChatMessage, SessionSummary } from "../ipc/chat";

const stored = new Map<string, ChatMessage[]>();
const reads: string[] = [];
vi.mock("../ipc/chat", () => ({
  getMessages: async (id: string) => {
    reads.push(id);
    if (id === "broken") throw new Error("会话不存在");
    return stored.get(id) ?? [];
  },
}));
const { kSearchedSessions, searchContent } = await import("./contentSearch");

const session = (id: string, updatedAt = "1"): SessionSummary => ({ id, title: `title ${id}`, updatedAt, messageCount: 2 });
const says = (id: string, role: string, content: string): ChatMessage => ({ id, sessionId: "", role, content, createdAt: "1" });

beforeEach(() => {
  stored.clear();
  reads.length = 0;
});

describe("the search across chats' text", () => {
  it("reads only the newest chats of the list, says how many it left, and reads a chat again only once it changed", async () => {
    const sessions = Array.from({ length: kSearchedSessions + 5 }, (_, index) => session(`s${index}`));
    stored.set("s3", [says("m1", "user", "where does the quokka live?"), says("m2", "assistant", "The **quok**ka lives in Australia.")]);
    stored.set(`s${kSearchedSessions + 1}`, [says("m9", "user", "quokka beyond the bound")]);
    const first = await searchContent("QUOKKA", sessions, () => false);
    expect(first?.hits.map(({ sessionId, messageId, count }) => [sessionId, messageId, count])).toEqual([["s3", "m1", 2]]);
    expect(first?.hits[0]?.line.hit).toBe("quokka");
    expect(first?.skipped).toBe(5);
    expect(reads).toHaveLength(kSearchedSessions);

    reads.length = 0;
    sessions[3] = session("s3", "2");
    stored.set("s3", [says("m3", "assistant", "no more")]);
    const second = await searchContent("quokka", sessions, () => false);
    expect(second?.hits).toEqual([]);
    expect(reads).toEqual(["s3"]);
  });

  it("keeps searching past a chat that cannot be read, says so, and a newer search stops an older one", async () => {
    stored.set("ok", [says("m1", "user", "tapir")]);
    const found = await searchContent("tapir", [session("broken"), session("ok")], () => false);
    expect(found?.hits.map((hit) => hit.sessionId)).toEqual(["ok"]);
    expect(String(found?.failure)).toContain("会话不存在");
    expect(await searchContent("tapir", [session("ok")], () => true)).toBeNull();
  });
});
