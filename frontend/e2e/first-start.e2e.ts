import fs from "node:fs";
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { closeBrowser, kReloadCuts, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";

// A key that must never come back to the page once it is saved.
const kSecretKey = "sk-e2e-first-start-7f3a9c";

let stub: ModelStub;
let run: AppRun;

beforeAll(async () => {
  stub = await startModelStub();
});
afterAll(async () => {
  await stub?.close();
  await closeBrowser();
});
beforeEach(async () => {
  run = await openApp();
});
afterEach(async () => {
  // Nothing the page loads is refused by its content-security policy, and nothing throws.
  // A reload cuts the calls still under way; that is not the page's fault.
  expect(run.problems(kReloadCuts)).toEqual([]);
  await run.close();
});

const badge = (page: Page) => page.getByTestId("readiness-badge");
const form = (page: Page) => page.locator("form", { has: page.locator('input[name="baseURL"]') });

async function openFirstStart(page: Page): Promise<void> {
  await page.waitForURL(/#\/setup$/);
  await page.locator("#first-start-title").waitFor();
  await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("false");
}

// The first step keeps the folder the back end proposes and moves on to the model.
async function openModelStep(page: Page): Promise<void> {
  await openFirstStart(page);
  await page.getByRole("button", { name: "下一步" }).click();
  await form(page).waitFor();
}

// Lets the page paint once (after a colour-scheme switch, before a screenshot).
function nextFrame(page: Page): Promise<unknown> {
  return page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

// A screenshot to look at. Chromium now and then cannot capture a page in the middle of
// a repaint on a busy machine; one more try after a frame is enough.
async function shot(name: string): Promise<void> {
  try {
    await run.screenshot(name, { fullPage: true });
  } catch {
    await nextFrame(run.page);
    await run.screenshot(name, { fullPage: true });
  }
}

async function fillSource(page: Page, values: { baseURL: string; apiKey?: string }): Promise<void> {
  await page.locator('input[name="baseURL"]').fill(values.baseURL);
  await page.locator('input[name="apiKey"]').fill(values.apiKey ?? "");
}

async function pageHoldsKey(page: Page): Promise<boolean> {
  return page.evaluate((key) => {
    const inputs = [...document.querySelectorAll("input")].map((input) => input.value).join("\n");
    const storage = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    return document.documentElement.outerHTML.includes(key) || inputs.includes(key) || storage.includes(key);
  }, kSecretKey);
}

async function providers(): Promise<unknown[]> {
  return ((await run.backend.invoke("ai-model-manager:snapshot")) as { providers: unknown[] }).providers;
}

describe("first start", () => {
  it("two steps: the proposed folder, then a model that answered a real request; the chat opens ready and checked", async () => {
    const { page } = run;
    await openFirstStart(page);
    await expect.poll(() => badge(page).textContent()).toContain("模型未就绪");
    await expect.poll(() => page.getByLabel("文件夹路径").inputValue()).not.toBe("");
    await shot("first-start-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await nextFrame(page);
    await shot("first-start-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByRole("button", { name: "下一步" }).click();

    // Each kind fills its own service's address until the user types one.
    const address = page.locator('input[name="baseURL"]');
    await expect.poll(() => address.inputValue()).toBe("https://api.openai.com/v1");
    await page.getByRole("radio", { name: /Gemini/ }).check();
    await expect.poll(() => address.inputValue()).toBe("https://generativelanguage.googleapis.com/v1beta");
    await page.getByRole("radio", { name: /OpenAI 兼容/ }).check();
    await fillSource(page, { baseURL: stub.url, apiKey: kSecretKey });
    await form(page).getByRole("button", { name: "连接测试" }).click();
    await expect.poll(() => form(page).getByRole("status").textContent()).toContain("连接成功");
    await expect.poll(() => page.getByLabel("使用的模型").inputValue()).toBe("stub-model");
    await shot("first-start-model-found");
    // Nothing is saved by the check alone.
    expect(await providers()).toEqual([]);

    await form(page).getByRole("button", { name: "开始创作" }).click();
    await page.waitForURL(/#\/chat$/);
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    await expect.poll(() => badge(page).textContent()).toContain("stub-model");
    await expect.poll(() => badge(page).textContent()).not.toContain("尚未测试连接");
    expect(await pageHoldsKey(page)).toBe(false);

    // The per-scene routes live behind the advanced settings.
    await page.goto(`${run.url}/#/settings?group=models`);
    await page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
    await expect.poll(() => page.getByRole("table", { name: "各用途使用的模型" }).isVisible()).toBe(false);
    await page.getByText("高级设置").click();
    await expect.poll(() => page.getByRole("table", { name: "各用途使用的模型" }).textContent()).toContain("stub-model");
  });

  it("the key is not shown again after saving, nor kept anywhere in the page", async () => {
    const { page } = run;
    await openModelStep(page);
    await fillSource(page, { baseURL: stub.url, apiKey: kSecretKey });
    await form(page).getByRole("button", { name: "开始创作" }).click();
    await page.waitForURL(/#\/chat$/);
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    expect(await pageHoldsKey(page)).toBe(false);

    // The settings page and a reload read everything back from the back end, which
    // itself answers the key in the settings view: it still must not reach the DOM.
    await page.goto(`${run.url}/#/settings?group=models`);
    await page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
    await page.reload();
    await expect.poll(() => page.getByRole("table", { name: "已配置的来源" }).textContent()).toContain("已设置密钥");
    for (const summary of await page.locator("summary").all()) await summary.click();
    expect(await pageHoldsKey(page)).toBe(false);
  });

  describe("a source that fails its check or the form says why, and nothing is saved", () => {
    it.each([
      ["a base URL of blanks", { baseURL: "   ", apiKey: kSecretKey }, "请先填写 API 地址。"],
      ["a remote base URL without a key", { baseURL: "https://api.example.invalid/v1" }, "远程模型服务需要 API Key。"],
    ])("%s", async (_name, values, message) => {
      const { page } = run;
      await openModelStep(page);
      await fillSource(page, values);
      await form(page).getByRole("button", { name: "开始创作" }).click();
      await expect.poll(() => form(page).getByRole("alert").textContent()).toContain(message);
      expect(await badge(page).getAttribute("data-ready")).toBe("false");
      expect(page.url()).toMatch(/#\/setup$/);
      expect(await providers()).toEqual([]);
    });

    it("a key the service refuses keeps the user on the step with the service's answer", async () => {
      const guarded = await startModelStub({ apiKey: "sk-the-right-one" });
      try {
        const { page } = run;
        await openModelStep(page);
        await fillSource(page, { baseURL: guarded.url, apiKey: "sk-wrong" });
        await form(page).getByRole("button", { name: "开始创作" }).click();
        await expect.poll(() => form(page).getByRole("alert").count()).toBe(1);
        await shot("first-start-refused-key");
        expect(page.url()).toMatch(/#\/setup$/);
        expect(await providers()).toEqual([]);
      } finally {
        await guarded.close();
      }
    });

    it("a base URL that is not one: the form's own words, before anything is sent", async () => {
      const { page } = run;
      await openModelStep(page);
      await fillSource(page, { baseURL: "htp:/typo", apiKey: kSecretKey });
      await form(page).getByRole("button", { name: "连接测试" }).click();
      const field = page.locator('input[name="baseURL"]');
      await expect.poll(() => field.getAttribute("aria-invalid")).toBe("true");
      const describedBy = (await field.getAttribute("aria-describedby")) ?? "";
      await expect.poll(() => page.locator(`[id~="${describedBy.split(" ").pop()}"]`).textContent()).toContain("这不是有效的地址");
      await shot("first-start-bad-url");
      expect(await providers()).toEqual([]);
    });
  });

  it("a workspace folder typed in is saved; a relative one, or a file, is refused", async () => {
    const { page } = run;
    await openFirstStart(page);
    const folder = page.getByLabel("文件夹路径");
    const before = ((await run.backend.invoke("db:get-settings")) as { workspace_dir: string }).workspace_dir;
    await folder.fill("relative/folder");
    await page.getByRole("button", { name: "下一步" }).click();
    await expect.poll(() => folder.getAttribute("aria-invalid")).toBe("true");
    // A file is no workspace: the step says so in its words and keeps the folder it had,
    // in the back end too.
    const notes = path.join(run.home.home, "notes.txt");
    fs.writeFileSync(notes, "my notes");
    await folder.fill(notes);
    await page.getByRole("button", { name: "下一步" }).click();
    await expect
      .poll(() => page.locator(".setup-section").textContent())
      .toContain(`无法把“${notes}”用作工作区：它不是文件夹，或无法在里面写入。请另选一个文件夹，工作区仍是原来的文件夹。`);
    expect(await page.locator(".setup-section").textContent()).not.toContain("操作没有成功");
    await run.screenshot("first-start-workspace-file-refused");
    expect(((await run.backend.invoke("db:get-settings")) as { workspace_dir: string }).workspace_dir).toBe(before);
    const target = path.join(run.home.home, "my-workspace");
    await folder.fill(target);
    await page.getByRole("button", { name: "下一步" }).click();
    await form(page).waitFor();
    const settings = (await run.backend.invoke("db:get-settings")) as { workspace_dir: string };
    expect(settings.workspace_dir).toBe(target);
    // Back again, the step shows the folder now kept.
    await page.getByRole("button", { name: "上一步" }).click();
    await expect.poll(() => page.getByLabel("文件夹路径").inputValue()).toBe(target);
  });

  it("a refused workspace folder's notice reads in the language chosen after it", async () => {
    const { page } = run;
    await openFirstStart(page);
    const section = page.locator(".setup-section");
    const notes = path.join(run.home.home, "notes.txt");
    fs.writeFileSync(notes, "my notes");
    await page.getByLabel("文件夹路径").fill(notes);
    await page.getByRole("button", { name: "下一步" }).click();
    await expect.poll(() => section.textContent()).toContain(`无法把“${notes}”用作工作区`);
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await expect
      .poll(() => section.textContent())
      .toContain(`“${notes}” cannot be the workspace: it is not a folder, or nothing can be written in it.`);
    expect(await section.textContent()).not.toMatch(/[\u4e00-\u9fff]/);
    await run.screenshot("first-start-workspace-refused-en");
    // The page's own check follows the switch back the same way.
    await page.getByLabel("Folder path").fill("relative/folder");
    await page.getByRole("button", { name: "Next" }).click();
    await expect.poll(() => section.textContent()).toContain("Enter a full path");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => section.textContent()).toContain("请填写完整路径");
    expect(await section.textContent()).not.toContain("Enter a full path");
  });

  it("the language switch changes every text and survives a reload", async () => {
    const { page } = run;
    await openFirstStart(page);
    await expect(page.getByRole("heading", { level: 1 }).textContent()).resolves.toBe("欢迎使用 Vantor");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("en");
    await expect(page.getByRole("navigation").first().textContent()).resolves.toContain("Knowledge");
    await expect.poll(() => badge(page).textContent()).toContain("Model not ready");
    await page.reload();
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await expect.poll(() => badge(page).textContent()).toContain("Model not ready");
    // A window whose storage did not last (the settings keep the choice for every window).
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await page.getByRole("button", { name: "Next" }).click();
    await form(page).waitFor();
    // No Chinese text is left on the English page (the language's own name aside).
    const leftover = await page.evaluate(() => document.body.innerText.replace("中文（简体）", "").match(/[\u4e00-\u9fff]+/g));
    expect(leftover).toBeNull();
    await shot("first-start-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("欢迎使用 Vantor");
  });

  it("can be completed with the keyboard alone in a handful of keys, with the focus visible at every stop", async () => {
    const { page } = run;
    await openFirstStart(page);
    const focused = () =>
      page.evaluate(() => {
        const element = document.activeElement as HTMLElement | null;
        return {
          name: element?.getAttribute("name") ?? element?.textContent ?? "",
          tag: element?.outerHTML.slice(0, 80) ?? "",
          visible: element ? element.matches(":focus-visible") && getComputedStyle(element).outlineStyle !== "none" : false,
        };
      });
    async function tabTo(name: string) {
      for (let stop = 0; stop < 20; stop += 1) {
        await page.keyboard.press("Tab");
        const now = await focused();
        expect(now.visible || now.tag.startsWith("<input type=\"radio\""), `focus ring on ${now.tag}`).toBe(true);
        if (now.name === name) return;
      }
      throw new Error(`Tab never reached ${name}`);
    }
    // The folder field holds the proposed folder: Enter takes it and moves on.
    await tabTo("workspace_dir");
    await page.keyboard.press("Enter");
    await form(page).waitFor();
    // The new step starts at its first control, the kind of service.
    await expect.poll(async () => (await focused()).name).toBe("kind");
    await tabTo("baseURL");
    await page.keyboard.press("ControlOrMeta+A");
    await page.keyboard.type(stub.url);
    await tabTo("apiKey");
    await page.keyboard.type(kSecretKey);
    await page.keyboard.press("Enter");
    await page.waitForURL(/#\/chat$/);
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    // The caret waits in the message field.
    await expect.poll(() => page.evaluate(() => document.activeElement?.tagName)).toBe("TEXTAREA");
  });

  it("axe-core finds no serious or critical violation on either step, in the light or the dark theme", async () => {
    const { page } = run;
    await openFirstStart(page);
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      expect(run.describeAxe(await run.axe()), `workspace ${colorScheme}`).toEqual([]);
    }
    await page.getByRole("button", { name: "下一步" }).click();
    await page.locator('input[name="baseURL"]').fill("htp:/typo");
    await form(page).getByRole("button", { name: "连接测试" }).click();
    await expect.poll(() => page.locator('input[name="baseURL"]').getAttribute("aria-invalid")).toBe("true");
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      expect(run.describeAxe(await run.axe()), `model ${colorScheme}`).toEqual([]);
    }
  });
});
