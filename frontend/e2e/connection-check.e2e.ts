import http from "node:http";
import type { AddressInfo } from "node:net";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { closeBrowser, kReloadCuts, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";

// The key the stub takes; any other is refused with a 401.
const kRightKey = "sk-e2e-connection-51be";
const kWrongKey = "sk-e2e-wrong-0c77";

let run: AppRun;
let stub: ModelStub;

// An address where nothing listens: a server's port, after the server is gone.
async function closedAddress(): Promise<string> {
  const server = http.createServer();
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const port = (server.address() as AddressInfo).port;
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return `http://127.0.0.1:${port}/v1`;
}

beforeEach(async () => {
  stub = await startModelStub({ models: ["stub-model", "stub-large"], apiKey: kRightKey });
  run = await openApp({ viewport: { width: 1100, height: 700 } });
});
afterEach(async () => {
  expect(run.problems(kReloadCuts)).toEqual([]);
  await run.close();
  await stub.close();
});
afterAll(closeBrowser);

const badge = (page: Page) => page.getByTestId("readiness-badge");
const form = (page: Page) => page.locator("form", { has: page.locator('input[name="baseURL"]') });
const notice = (page: Page) => form(page).getByRole("alert");

async function fillSource(page: Page, values: { baseURL: string; apiKey: string; model?: string }): Promise<void> {
  await page.locator('input[name="baseURL"]').fill(values.baseURL);
  await page.locator('input[name="apiKey"]').fill(values.apiKey);
  if (values.model !== undefined) await page.locator('input[name="model"]').fill(values.model);
}

// The notice's own text without what sits behind "详情".
function mainText(page: Page): Promise<string> {
  return notice(page).evaluate((element) => {
    const copy = element.cloneNode(true) as HTMLElement;
    copy.querySelectorAll("details").forEach((details) => details.remove());
    return copy.textContent ?? "";
  });
}

describe("the connection check", () => {
  it("on first start tells a wrong key, a closed port and a wrong path apart, saves nothing until a check passes, and offers the models a right key finds", async () => {
    const { page } = run;
    await page.waitForURL(/#\/setup$/);
    await page.locator("#first-start-title").waitFor();
    await page.getByRole("button", { name: "下一步" }).click();
    await form(page).waitFor();

    const cases = [
      { name: "wrong-key", baseURL: stub.url, apiKey: kWrongKey, what: "服务拒绝了这个 API Key，或它没有这项权限。", raw: "HTTP 401" },
      { name: "closed-port", baseURL: await closedAddress(), apiKey: kRightKey, what: "连不上这个地址：那里没有服务在响应。", raw: "curl: (7)" },
      { name: "wrong-path", baseURL: stub.url.replace(/\/v1$/, "/api"), apiKey: kRightKey, what: "这个地址上没有对应的接口（404）。", raw: "HTTP 404" },
    ];
    for (const c of cases) {
      await fillSource(page, c);
      // Starting runs the check first: a failed one keeps the user here, with nothing saved.
      await form(page).getByRole("button", { name: c.name === "wrong-key" ? "开始创作" : "连接测试" }).click();
      await expect.poll(() => notice(page).locator(".ui-error__what").textContent(), { timeout: 30_000 }).toBe(c.what);
      // The main view says what happened and what to do; the client's line, JSON and
      // status lines wait behind "详情".
      const shown = await mainText(page);
      expect(shown, c.name).not.toMatch(/curl|HTTP|[{}]/);
      const details = notice(page).locator("details");
      expect(await details.evaluate((element) => (element as HTMLDetailsElement).open)).toBe(false);
      await details.locator("summary").click();
      await expect.poll(() => details.locator("pre").innerText()).toContain(c.raw);
      expect(await details.locator("pre").innerText()).not.toContain(c.apiKey);
      await run.screenshot(`connection-check-${c.name}`);
      expect(page.url(), c.name).toMatch(/#\/setup$/);
      expect(await badge(page).getAttribute("data-ready"), c.name).toBe("false");
    }
    // The wrong key did reach the stub: a real request, not a local look at the form.
    expect(stub.requests.some((request) => request.headers.authorization === `Bearer ${kWrongKey}`)).toBe(true);
    const snapshot = (await run.backend.invoke("ai-model-manager:snapshot")) as { providers: unknown[] };
    expect(snapshot.providers).toEqual([]);

    // The right key lists the stub's models, offered as the choice.
    await fillSource(page, { baseURL: stub.url, apiKey: kRightKey });
    await form(page).getByRole("button", { name: "连接测试" }).click();
    await expect.poll(() => form(page).getByRole("status").filter({ hasText: "连接成功" }).textContent(), { timeout: 30_000 }).toContain("找到 2 个模型");
    const found = page.getByLabel("使用的模型");
    expect(await found.locator("option").allTextContents()).toEqual(["stub-model", "stub-large"]);
    await found.selectOption("stub-large");
    await run.screenshot("connection-check-passed");

    // Starting saves the checked source and opens the chat with the caret in its field.
    await form(page).getByRole("button", { name: "开始创作" }).click();
    await page.waitForURL(/#\/chat$/);
    await expect.poll(() => badge(page).textContent()).toContain("stub-large");
    await expect.poll(() => badge(page).getAttribute("data-checked")).toBe("true");
    await expect.poll(() => badge(page).textContent()).toContain("模型已就绪");
    await expect
      .poll(() => page.evaluate(() => document.activeElement?.closest("form.composer") !== null && document.activeElement?.tagName === "TEXTAREA"))
      .toBe(true);
    await run.screenshot("connection-check-saved");
  });

  it("on first start does not pass a wrong key because the provider lists its models to anyone", async () => {
    const { page } = run;
    const open = await startModelStub({ models: ["stub-model", "stub-large"], apiKey: kRightKey, publicModels: true });
    try {
      await page.waitForURL(/#\/setup$/);
      await page.locator("#first-start-title").waitFor();
      await page.getByRole("button", { name: "下一步" }).click();
      await form(page).waitFor();

      await fillSource(page, { baseURL: open.url, apiKey: kWrongKey });
      await form(page).getByRole("button", { name: "开始创作" }).click();
      await expect.poll(() => notice(page).locator(".ui-error__what").textContent(), { timeout: 30_000 }).toBe("服务拒绝了这个 API Key，或它没有这项权限。");
      expect(await notice(page).locator(".ui-error__todo").textContent()).toBe("检查密钥是否正确、是否过期，以及是否有权使用这项服务或这个模型。");
      expect(await mainText(page)).not.toMatch(/连接成功|curl|HTTP|[{}]/);
      await run.screenshot("connection-check-public-list-wrong-key");
      // Still on first start, with nothing saved and nothing counted as checked.
      expect(page.url()).toMatch(/#\/setup$/);
      expect(await badge(page).getAttribute("data-ready")).toBe("false");
      const snapshot = (await run.backend.invoke("ai-model-manager:snapshot")) as { providers: unknown[] };
      expect(snapshot.providers).toEqual([]);
      // The list answered the wrong key; the chat is what refused it.
      expect(open.chatRequests().map((request) => request.headers.authorization)).toEqual([`Bearer ${kWrongKey}`]);

      // The right key passes and the first start goes on to the chat, checked.
      await fillSource(page, { baseURL: open.url, apiKey: kRightKey });
      await form(page).getByRole("button", { name: "连接测试" }).click();
      await expect.poll(() => form(page).getByRole("status").filter({ hasText: "连接成功" }).textContent(), { timeout: 30_000 }).toContain("找到 2 个模型");
      await form(page).getByRole("button", { name: "开始创作" }).click();
      await page.waitForURL(/#\/chat$/);
      await expect.poll(() => badge(page).getAttribute("data-checked")).toBe("true");
      await run.screenshot("connection-check-public-list-right-key");
    } finally {
      await open.close();
    }
  });

  it("says the same in English, and a chat turn against a closed port fails in words with the details behind a toggle", async () => {
    const { page } = run;
    await page.waitForURL(/#\/setup$/);
    await page.getByLabel("界面语言").selectOption("en");
    await page.getByRole("button", { name: "Next" }).click();
    const closed = await closedAddress();
    await fillSource(page, { baseURL: closed, apiKey: kRightKey });
    await form(page).getByRole("button", { name: "Start creating" }).click();
    await expect
      .poll(() => notice(page).locator(".ui-error__what").textContent(), { timeout: 30_000 })
      .toBe("Cannot connect to this address: nothing answers there.");
    expect(await notice(page).locator("summary").textContent()).toBe("Details");

    // Saved anyway by another writer, the chat's failed turn tells the same failure.
    await run.backend.invoke("llm-readiness:configure-custom-source", {
      baseURL: closed,
      apiKey: kRightKey,
      presetId: "custom",
      protocol: "openai",
      preferredModel: "stub-model",
      name: "Closed",
    });
    await expect.poll(() => badge(page).getAttribute("data-ready")).toBe("true");
    await page.goto(`${run.url}/#/chat`);
    const box = page.locator("form.composer textarea");
    await expect.poll(() => box.isDisabled(), { timeout: 30_000 }).toBe(false);
    await box.fill("hello");
    await box.press("Enter");
    const failed = page.locator(".turn-error").getByRole("alert");
    await expect.poll(() => failed.locator(".ui-error__what").textContent(), { timeout: 60_000 }).toBe(
      "Cannot connect to this address: nothing answers there.",
    );
    const main = await failed.evaluate((element) => {
      const copy = element.cloneNode(true) as HTMLElement;
      copy.querySelectorAll("details").forEach((details) => details.remove());
      return copy.textContent ?? "";
    });
    expect(main).not.toMatch(/curl|[{}]/);
    await failed.locator("summary").click();
    await expect.poll(() => failed.locator("pre").innerText()).toContain("curl: (7)");
    await run.screenshot("connection-check-chat-failed");
  });

  it("the settings screen's source check says the same, and its passed check lists the models", async () => {
    const { page } = run;
    await page.goto(`${run.url}/#/settings?group=models`);
    await page.getByRole("heading", { level: 1, name: "设置" }).waitFor();
    await page.locator("summary", { hasText: "添加模型来源" }).click();
    await fillSource(page, { baseURL: stub.url, apiKey: kWrongKey });
    await form(page).getByRole("button", { name: "连接测试" }).click();
    await expect.poll(() => notice(page).locator(".ui-error__what").textContent(), { timeout: 30_000 }).toBe("服务拒绝了这个 API Key，或它没有这项权限。");
    await fillSource(page, { baseURL: stub.url, apiKey: kRightKey });
    await form(page).getByRole("button", { name: "连接测试" }).click();
    await expect.poll(() => page.getByLabel("找到的模型").locator("option").allTextContents(), { timeout: 30_000 }).toEqual([
      "stub-model",
      "stub-large",
    ]);
    expect(await page.locator('input[name="model"]').inputValue()).toBe("stub-model");
    await run.screenshot("connection-check-settings");
  });
});
