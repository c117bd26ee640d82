import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { closeBrowser, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";

// A key that must never come back to the page once it is saved.
const kSecretKey = "sk-e2e-first-start-7f3a9c";

let stub: ModelStub;
const kReloadCuts = { ignore: [/\/ipc: net::ERR_ABORTED$/] };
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

async function fillSource(page: Page, values: { baseURL: string; apiKey?: string; model?: string }): Promise<void> {
  await page.locator('input[name="baseURL"]').fill(values.baseURL);
  await page.locator('input[name="apiKey"]').fill(values.apiKey ?? "");
  await page.locator('input[name="model"]').fill(values.model ?? "");
}

async function pageHoldsKey(page: Page): Promise<boolean> {
  return page.evaluate((key) => {
    const inputs = [...document.querySelectorAll("input")].map((input) => input.value).join("\n");
    const storage = JSON.stringify({ ...localStorage }) + JSON.stringify({ ...sessionStorage });
    return document.documentElement.outerHTML.includes(key) || inputs.includes(key) || storage.includes(key);
  }, kSecretKey);
}

describe("first start", () => {
  it("a configured source turns the badge ready, and later readiness events update it in place", async () => {
    const { page } = run;
    await openFirstStart(page);
    await expect.poll(() => badge(page).textContent()).toContain("模型未就绪");
    const announced = run.backend.waitForEvent("llm-readiness:state-changed", (payload) => (payload as { ready?: boolean }).ready === true);
    await shot("first-start-light");
    await page.emulateMedia({ colorScheme: "dark" });
    await nextFrame(page);
    await shot("first-start-dark");
    await page.emulateMedia({ colorScheme: "light" });

    await fillSource(page, { baseURL: stub.url, apiKey: kSecretKey, model: "stub-model" });
    await form(page).getByRole("button", { name: "保存来源" }).click();
    await announced;
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    // Saved but never asked: filled in, not proven (the check is the connection suite's).
    await expect.poll(() => badge(page).textContent()).toContain("连接未检查");
    await expect.poll(() => badge(page).textContent()).toContain("stub-model");

    // Another writer (a second window, say) changes the source: the event alone brings
    // the new model into this page, without a reload.
    await run.backend.invoke("llm-readiness:configure-custom-source", {
      baseURL: stub.url,
      apiKey: "sk-other",
      presetId: "custom",
      protocol: "openai",
      preferredModel: "second-model",
      name: "Other",
    });
    await expect.poll(() => badge(page).textContent()).toContain("second-model");
    await expect.poll(() => page.getByRole("table", { name: "各场景使用的模型" }).textContent()).toContain("second-model");
    await shot("first-start-ready");

    await page.getByRole("button", { name: "开始对话" }).click();
    await page.waitForURL(/#\/chat$/);
  });

  it("the key is not shown again after saving, nor kept anywhere in the page", async () => {
    const { page } = run;
    await openFirstStart(page);
    await fillSource(page, { baseURL: stub.url, apiKey: kSecretKey, model: "stub-model" });
    await form(page).getByRole("button", { name: "保存来源" }).click();
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    await expect(page.locator('input[name="apiKey"]').inputValue()).resolves.toBe("");
    await expect.poll(() => page.getByRole("table", { name: "已配置的来源" }).textContent()).toContain("已设置密钥");
    expect(await pageHoldsKey(page)).toBe(false);

    // The settings page and a reload read everything back from the back end, which
    // itself answers the key in the settings view: it still must not reach the DOM.
    await page.goto(`${run.url}/#/settings?group=models`);
    await page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
    await page.reload();
    await expect.poll(() => page.getByRole("table", { name: "已配置的来源" }).textContent()).toContain("stub-model");
    await page.locator("summary").click();
    expect(await pageHoldsKey(page)).toBe(false);
  });

  describe("a source the back end or the form refuses says why, and nothing is saved", () => {
    it.each([
      ["a base URL of blanks", { baseURL: "   ", apiKey: kSecretKey, model: "m" }, "请先填写 API Base URL"],
      ["a remote base URL without a key", { baseURL: "https://api.example.invalid/v1", model: "m" }, "请先填写 API Key"],
    ])("%s: the back end's words", async (_name, values, message) => {
      const { page } = run;
      await openFirstStart(page);
      await fillSource(page, values);
      await form(page).getByRole("button", { name: "保存来源" }).click();
      await expect.poll(() => form(page).getByRole("alert").textContent()).toBe(message);
      expect(await badge(page).getAttribute("data-ready")).toBe("false");
      const snapshot = (await run.backend.invoke("ai-model-manager:snapshot")) as { providers: unknown[] };
      expect(snapshot.providers).toEqual([]);
    });

    it("a base URL that is not one: the form's own words, before anything is sent", async () => {
      const { page } = run;
      await openFirstStart(page);
      await fillSource(page, { baseURL: "htp:/typo", apiKey: kSecretKey, model: "m" });
      await form(page).getByRole("button", { name: "保存来源" }).click();
      const field = page.locator('input[name="baseURL"]');
      await expect.poll(() => field.getAttribute("aria-invalid")).toBe("true");
      const describedBy = (await field.getAttribute("aria-describedby")) ?? "";
      await expect.poll(() => page.locator(`[id="${describedBy}"]`).textContent()).toContain("这不是有效的地址");
      await shot("first-start-bad-url");
      const snapshot = (await run.backend.invoke("ai-model-manager:snapshot")) as { providers: unknown[] };
      expect(snapshot.providers).toEqual([]);
    });

    it("the connection check asks for a key before it sends anything to a remote address", async () => {
      const { page } = run;
      await openFirstStart(page);
      await fillSource(page, { baseURL: "https://api.example.invalid/v1" });
      await form(page).getByRole("button", { name: "检查配置" }).click();
      await expect.poll(() => form(page).getByRole("alert").locator(".ui-error__what").textContent()).toBe("远程模型服务需要 API Key。");
    });
  });

  it("a workspace folder typed in is saved; a relative one is refused", async () => {
    const { page } = run;
    await openFirstStart(page);
    const folder = page.getByLabel("文件夹路径");
    await folder.fill("relative/folder");
    await page.getByRole("button", { name: "保存文件夹" }).click();
    await expect.poll(() => folder.getAttribute("aria-invalid")).toBe("true");
    const target = path.join(run.home.home, "my-workspace");
    await folder.fill(target);
    await page.getByRole("button", { name: "保存文件夹" }).click();
    await expect.poll(() => page.getByRole("status").filter({ hasText: "工作区已设为" }).count()).toBe(1);
    const settings = (await run.backend.invoke("db:get-settings")) as { workspace_dir: string };
    expect(settings.workspace_dir).toBe(target);
  });

  it("the language switch changes every text and survives a reload", async () => {
    const { page } = run;
    await openFirstStart(page);
    await expect(page.getByRole("heading", { level: 1 }).textContent()).resolves.toBe("欢迎使用 Vantor");
    await page.getByLabel("界面语言").selectOption("en");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await expect.poll(() => page.evaluate(() => document.documentElement.lang)).toBe("en");
    await expect(page.getByRole("navigation").textContent()).resolves.toContain("Knowledge");
    await expect.poll(() => badge(page).textContent()).toContain("Model not ready");
    await page.reload();
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    await expect.poll(() => badge(page).textContent()).toContain("Model not ready");
    // A window whose storage did not last (the settings keep the choice for every window).
    await page.evaluate(() => localStorage.clear());
    await page.reload();
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("Welcome to Vantor");
    // No Chinese text is left on the English page (the language's own name aside).
    const leftover = await page.evaluate(() => document.body.innerText.replace("中文（简体）", "").match(/[\u4e00-\u9fff]+/g));
    expect(leftover).toBeNull();
    await shot("first-start-en");
    await page.getByLabel("Language").selectOption("zh-CN");
    await expect.poll(() => page.getByRole("heading", { level: 1 }).textContent()).toBe("欢迎使用 Vantor");
  });

  it("can be completed with the keyboard alone, with the focus visible at every stop", async () => {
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
        expect(now.visible, `focus ring on ${now.tag}`).toBe(true);
        if (now.name === name) return;
      }
      throw new Error(`Tab never reached ${name}`);
    }
    await tabTo("baseURL");
    await page.keyboard.type(stub.url);
    await tabTo("apiKey");
    await page.keyboard.type(kSecretKey);
    await tabTo("model");
    await page.keyboard.type("stub-model");
    await page.keyboard.press("Enter");
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    await tabTo("开始对话");
    await page.keyboard.press("Enter");
    await page.waitForURL(/#\/chat$/);
  });

  it("axe-core finds no serious or critical violation, in the light or the dark theme", async () => {
    const { page } = run;
    await openFirstStart(page);
    await page.locator('input[name="baseURL"]').fill("htp:/typo");
    await form(page).getByRole("button", { name: "保存来源" }).click();
    await expect.poll(() => page.locator('input[name="baseURL"]').getAttribute("aria-invalid")).toBe("true");
    for (const colorScheme of ["light", "dark"] as const) {
      await page.emulateMedia({ colorScheme });
      expect(run.describeAxe(await run.axe()), colorScheme).toEqual([]);
    }
  });
});
