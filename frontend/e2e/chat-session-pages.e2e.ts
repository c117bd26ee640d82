// The chat screen's session list over a long history, as a user sees it: the newest
// chats show first, the page asks the back end for the list page by page, and the older
// chats follow until the whole history is listed and can be found by title.
import fs from "node:fs";
import path from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, startModelStub, type AppRun, type ModelStub, type TempHome } from "./harness";
import { createSessions } from "./harness/chat-seed";

let app: AppRun | undefined;
let model: ModelStub | undefined;
let home: TempHome | undefined;

afterEach(async () => {
  await app?.close();
  await model?.close();
  home?.remove();
  app = undefined;
  model = undefined;
  home = undefined;
});
afterAll(closeBrowser);

const kSessions = 650;
const title = (index: number) => `会话 ${String(index).padStart(4, "0")}`;

describe("the session list of a long history", () => {
  it("shows the newest chats first, then every older one, asking page by page", async () => {
    model = await startModelStub();
    home = createTempHome();
    const workspace = path.join(home.home, "Documents", "chat-work");
    fs.mkdirSync(workspace, { recursive: true });
    const stub = model;
    app = await openApp({
      home,
      waitFor: "textarea",
      before: async (backend) => {
        await backend.invoke("db:save-settings", { workspace_dir: workspace });
        await backend.invoke("llm-readiness:configure-custom-source", {
          baseURL: stub.url,
          apiKey: "sk-test",
          presetId: "custom",
          protocol: "openai",
          preferredModel: "stub-model",
          name: "Stub",
        });
        await createSessions(backend, Array.from({ length: kSessions }, (_, index) => title(index)));
      },
    });
    const { page } = app;
    const list = page.getByRole("list", { name: "对话", exact: true });
    // The newest chat heads the list.
    await expect.poll(() => list.locator(".session-title").first().textContent(), { timeout: 30_000 }).toBe(title(kSessions - 1));
    await expect.poll(() => page.getByRole("button", { name: /^对话（/ }).textContent(), { timeout: 30_000 }).toBe(`对话（${kSessions}）`);

    // The oldest chat, on the last page, is found by its title.
    await page.getByRole("searchbox", { name: "搜索标题和内容" }).fill(title(0));
    await expect.poll(() => list.locator(".session-title").allTextContents(), { timeout: 30_000 }).toEqual([title(0)]);

    const asked = app.server.calls
      .filter((call) => (call.args as { channel?: string })?.channel === "sessions:list")
      .map((call) => (call.args as { payload?: { offset?: number; limit?: number } }).payload ?? {});
    expect(asked.length).toBeGreaterThan(1);
    expect(asked.every((payload) => typeof payload.limit === "number" && payload.limit < kSessions)).toBe(true);
    expect(asked.map((payload) => payload.offset)).toContain(0);
    await app.screenshot("chat-session-pages");
    expect(app.problems()).toEqual([]);
  });
});
