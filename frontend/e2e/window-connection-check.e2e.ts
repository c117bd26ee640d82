// The connection check in the real desktop window: a wrong key is said in words, a right
// one lists the stub's models, the badge stays "not checked" until then, and starting
// the chat leaves the caret in the message field.
import { afterEach, describe, expect, it } from "vitest";
import { startModelStub, type ModelStub } from "./harness";
import { css, openWindow, windowPrerequisites, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the window's connection check is skipped: ${missing}`);

const kRightKey = "sk-window-check-8e21";

let win: WindowRun | undefined;
let model: ModelStub | undefined;
afterEach(async () => {
  await win?.close();
  await model?.close();
  win = undefined;
  model = undefined;
});

describe.skipIf(missing !== undefined)("the window's connection check", () => {
  it("tells a wrong key in words, lists the models for a right one, and hands the caret to the chat", async () => {
    model = await startModelStub({ models: ["stub-model", "stub-large"], apiKey: kRightKey });
    win = await openWindow({ waitFor: null });
    const { session } = win;
    const failWith = async (what: string, error: unknown): Promise<never> => {
      await session.screenshot(`window-connection-check-failed-${what}`).catch(() => "");
      throw new Error(`${what}: ${String(error)}\n${win!.log()}`);
    };
    const badgeText = async () => session.text(await session.findOne(css('[data-testid="readiness-badge"]')));
    const typeInto = async (name: string, text: string) => {
      const field = await session.find(css(`input[name="${name}"]`));
      await session.clear(field);
      await session.sendKeys(field, text);
    };

    try {
      await session.find(css("#first-start-title"), 60_000);
      await session.click(await session.findByRole("button", "下一步"));
      await typeInto("baseURL", model.url);
      await typeInto("apiKey", "sk-window-wrong");
      // Starting checks first: a refused key keeps the user on the step, nothing saved.
      await session.click(await session.findByRole("button", "开始创作"));
      const what = await session.find(css(".ui-error__what"), 30_000);
      await session.waitFor(async () => (await session.text(what)) === "服务拒绝了这个 API Key，或它没有这项权限。", 30_000, "the wrong key's sentence");
      expect(await badgeText()).toContain("模型未就绪");
      expect(await session.url()).toMatch(/#\/setup$/);
      await session.screenshot("window-connection-check-wrong-key");
    } catch (error) {
      await failWith("wrong-key", error);
    }

    try {
      await typeInto("apiKey", kRightKey);
      await session.click(await session.findByRole("button", "连接测试"));
      await session.findByText("连接成功，找到 2 个模型。", 30_000);
      const choices = await session.findAll(css('select[name="model"] option'));
      expect(await Promise.all(choices.map((choice) => session.text(choice)))).toEqual(["stub-model", "stub-large"]);
      await session.screenshot("window-connection-check-ready");
    } catch (error) {
      await failWith("right-key", error);
    }

    try {
      await session.click(await session.findByRole("button", "开始创作", 30_000));
      await session.waitFor(async () => (await badgeText()).includes("模型已就绪"), 30_000, "the badge saying ready");
      await session.waitFor(
        () => session.execute<boolean>("const a = document.activeElement; return !!a && a.tagName === 'TEXTAREA' && !!a.closest('form.composer');"),
        30_000,
        "the caret in the message field",
      );
    } catch (error) {
      await failWith("start", error);
    }
  });
});
