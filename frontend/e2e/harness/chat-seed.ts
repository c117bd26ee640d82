// Conversations made the way a user makes them: each message sent through the chat path
// and answered by the loopback model, one turn after the other, before a page opens.
import fs from "node:fs";
import path from "node:path";
import type { HeadlessBackend } from "./backend";
import type { ModelStub } from "./model-stub";

// Makes a session for each title, one after the other, so the last is the newest. The
// list orders sessions by their update time to the millisecond, and a script can make two
// within one (a user never does): the list would then keep the store's order between
// them. So each waits for the clock to pass the moment the one before was answered.
export async function createSessions(backend: HeadlessBackend, titles: readonly string[]): Promise<void> {
  for (const title of titles) {
    await backend.invoke("chat:create-session", title);
    const answered = Date.now();
    while (Date.now() <= answered) await new Promise((resolve) => setTimeout(resolve, 1));
  }
}

// Sends `turns` messages to a new session titled `title` and waits for each answer.
// `user(i)` and `answer(i)` give the texts of turn i (from 0); the conversation then
// holds 2 × turns messages, user and assistant in turn. Answers the session's id.
export async function seedConversation(
  backend: HeadlessBackend,
  model: ModelStub,
  options: { title: string; turns: number; user: (turn: number) => string; answer: (turn: number) => string },
): Promise<string> {
  const created = (await backend.invoke("chat:create-session", options.title)) as { id: string };
  // Side calls (the automatic title) get their own answer, so every scripted round
  // goes to its turn.
  model.unstreamed = { text: JSON.stringify({ title: options.title }) };
  for (let turn = 0; turn < options.turns; turn += 1) {
    model.script({ text: options.answer(turn) });
    const done = backend.waitForEvent(
      "runtime:event",
      (payload) => {
        const envelope = payload as { eventType?: string; sessionId?: string; payload?: { checkpointType?: string } };
        if (envelope.sessionId !== created.id) return false;
        return envelope.eventType === "runtime:done" || envelope.payload?.checkpointType === "chat.error";
      },
      60_000,
    );
    await backend.send("chat:send-message", { sessionId: created.id, message: options.user(turn) });
    await done;
  }
  return created.id;
}

// Puts a folder where the session file under `root` holding `text` is (not a journal), so
// that the next save of that session cannot replace it, as a full disk would refuse it.
// Answers the file's path, for the test to take the folder away again; undefined when no
// session file holds the text.
export function blockSessionFile(root: string, text: string): string | undefined {
  for (const entry of fs.readdirSync(root, { recursive: true, withFileTypes: true })) {
    if (!entry.isFile() || !entry.name.endsWith(".jsonl") || entry.name.endsWith(".journal.jsonl")) continue;
    const file = path.join(entry.parentPath, entry.name);
    if (path.basename(path.dirname(file)) !== "sessions" || !fs.readFileSync(file, "utf8").includes(text)) continue;
    fs.rmSync(file);
    fs.mkdirSync(path.join(file, "in-the-way"), { recursive: true });
    return file;
  }
  return undefined;
}
