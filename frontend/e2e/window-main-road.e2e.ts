// The main road in the real desktop window (vantor-desktop --automation under a virtual
// display, driven through WebKitWebDriver): first start with a model source, one turn that
// runs a shell command needing approval, the approval, and the command's output.
import { afterEach, describe, expect, it } from "vitest";
import { startModelStub, type ModelStub } from "./harness";
import { css, openWindow, windowPrerequisites, xpath, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the window main road is skipped: ${missing}`);

let win: WindowRun | undefined;
let model: ModelStub | undefined;
afterEach(async () => {
  await win?.close();
  await model?.close();
  win = undefined;
  model = undefined;
});

const kEnter = "\uE007";
const kTab = "\uE004";
const kControl = "\uE009";

describe.skipIf(missing !== undefined)("the window's main road", () => {
  it("first start, one turn, one approval, in the real window", async () => {
    model = await startModelStub();
    model.fallback = { text: '{"title":"窗口主线"}' };
    // The command reaches the network (the stub's own address), so it asks for approval.
    const command = `curl -s ${model.url}/models`;
    model.script({ reasoning: "Fetch the list.", toolCalls: [{ name: "shell", arguments: { command } }] }, { text: "The list has stub-model." });

    win = await openWindow({ waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-main-road-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };

    // First start with the keyboard alone: Tab to the proposed folder and Enter takes it;
    // the next step starts on the kind of service, Tab to the address (typed over), Tab to
    // the key and Enter checks the connection, saves and opens the chat with the caret in
    // its message field.
    try {
      await session.find(css("#first-start-title"), 60_000);
      await session.waitFor(
        () => session.execute<boolean>("return document.activeElement?.id === 'first-start-title'"),
        30_000,
        "the focus on the welcome",
      );
      await session.typeKeys(kTab);
      await session.waitFor(async () => (await session.attribute(await session.activeElement(), "name")) === "workspace_dir", 30_000, "the folder field");
      await session.typeKeys(kEnter);
      await session.find(css('input[name="baseURL"]'), 30_000);
      await session.waitFor(async () => (await session.attribute(await session.activeElement(), "name")) === "kind", 30_000, "the kind of service");
      await session.typeKeys(kTab);
      // A modifier is held until the end of the keys sent with it.
      await session.typeKeys(`${kControl}a`);
      await session.typeKeys(model.url);
      await session.typeKeys(`${kTab}sk-window-road${kEnter}`);
      await session.waitFor(async () => (await session.url()).endsWith("#/chat"), 60_000, "the chat after first start");
    } catch (error) {
      await failWith("first-start", error);
    }

    // One turn: the message is typed where the caret already is and sent with Enter.
    try {
      const box = await session.find(css("textarea"), 30_000);
      await session.waitFor(async () => (await session.property(box, "disabled")) === false, 30_000, "an enabled message box");
      await session.waitFor(
        () => session.execute<boolean>("return document.activeElement?.tagName === 'TEXTAREA'"),
        30_000,
        "the caret in the message field",
      );
      await session.typeKeys(`fetch the model list${kEnter}`);
    } catch (error) {
      await failWith("turn", error);
    }

    // The approval, on the bar above the composer while the turn waits; approving runs it
    // in the same turn and the model's answer that used its output follows.
    const turnRequests = () => model!.chatRequests().filter((request) => (request.body as { stream?: boolean }).stream);
    const listFetches = () => model!.requests.filter((request) => request.path.endsWith("/models")).length;
    const fetchedBefore = listFetches();
    try {
      const badge = await session.find(css(".tool-card .badge"), 60_000);
      await session.waitFor(async () => (await session.text(badge)) === "等待批准", 30_000, "the card waiting for approval");
      // The turn waits for the answer: the model has not been asked again.
      expect(turnRequests().length).toBe(1);
      // What will run reads across the whole bar, the answers under it.
      const layout = await session.execute<{ share: number; below: boolean }>(`
        const bar = document.querySelector(".approval-bar");
        const what = bar.querySelector(".approval-bar__what").getBoundingClientRect();
        const actions = bar.querySelector(".approval-actions").getBoundingClientRect();
        return { share: what.width / bar.clientWidth, below: actions.top >= what.bottom };`);
      expect(layout.share).toBeGreaterThan(0.9);
      expect(layout.below).toBe(true);
      await session.screenshot("window-main-road-approval");
      await session.click(await session.findByRole("button", "批准"));
      await session.waitFor(async () => (await session.text(await session.findOne(css(".tool-card .badge")))) === "已完成", 60_000, "the card done");
      // The disclosure's text also holds its arrow, so it is found by what it contains.
      await session.click(await session.find(xpath('//*[contains(@class, "tool-card")]//button[contains(., "详情")]')));
      const output = await session.find(css(".tool-card .tool-output"));
      expect(await session.text(output)).toContain("stub-model");
      await session.findByText("The list has stub-model.", 60_000);
      // The model's next request in that turn carried the command's output.
      const messages = (turnRequests().at(-1)?.body as { messages?: { role?: string; content?: unknown }[] }).messages ?? [];
      expect(JSON.stringify(messages.filter((message) => message.role === "tool"))).toContain("stub-model");
    } catch (error) {
      await failWith("approval", error);
    }
    // The approved run fetched the list, once.
    expect(listFetches() - fetchedBefore).toBe(1);
    const shot = await session.screenshot("window-main-road-chat");
    console.log(`the chat screen in the real window: ${shot}`);
  });
});
