// The media screen as a user drives it: the built page in Chromium against the real back
// end, whose image and video workers talk to a loopback media provider.
import path from "node:path";
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, type AppRun } from "./harness";
import { startMediaProvider, type MediaProvider } from "./harness/media-provider";

let app: AppRun;
let provider: MediaProvider;
let page: Page;

const card = (text: string) => page.locator("article.job", { hasText: text });
const statusOf = (text: string) => card(text).locator(".ui-badge__text");

beforeAll(async () => {
  provider = await startMediaProvider();
  app = await openApp({
    waitFor: null,
    before: async (backend, home) => {
      await backend.invoke("llm-readiness:configure-custom-source", {
        baseURL: provider.url,
        apiKey: "sk-media",
        presetId: "custom",
        protocol: "openai",
        preferredModel: "stub-model",
        name: "Media stub",
      });
      // The workspace lies inside the asset scope, so the page may show what the jobs made.
      await backend.invoke("db:save-settings", {
        workspace_dir: path.join(home.home, ".vantor"),
        image_model: "gpt-image-1",
        video_model: "video-model",
      });
    },
    path: "/#/media?view=generate",
  });
  page = app.page;
  await page.getByRole("heading", { name: "媒体", level: 1, exact: true }).waitFor({ timeout: 60_000 });
});

afterAll(async () => {
  await app?.close();
  await provider?.close();
  await closeBrowser();
});

describe("the media screen", () => {
  it("takes an image job from queued through running to succeeded and shows its image", async () => {
    // Eight jobs hold every slot the provider has, so the user's job waits its turn. One
    // of them carries markup in its prompt, which the queue must show as text.
    provider.hold = true;
    const hostile = `<img src=x onerror="window.__pwned=1">hostile prompt`;
    for (let i = 0; i < 8; i++) {
      await app.backend.invoke("generation:submit-image", { prompt: i === 7 ? hostile : `filler ${i}` });
    }
    await provider.waitForHeld(8);

    await page.getByRole("textbox", { name: "提示词" }).fill("a red fox at dawn");
    await page.getByRole("button", { name: "生成图片" }).click();
    await expect.poll(() => statusOf("a red fox at dawn").textContent(), { timeout: 30_000 }).toBe("排队中");
    await app.screenshot("media-job-queued");

    // The others answer; the user's job reaches the provider and is held there.
    provider.release();
    await provider.waitForHeld(1);
    await expect.poll(() => statusOf("a red fox at dawn").textContent(), { timeout: 30_000 }).toBe("生成中");
    await app.screenshot("media-job-running");

    provider.hold = false;
    provider.release();
    await expect.poll(() => statusOf("a red fox at dawn").textContent(), { timeout: 60_000 }).toBe("已完成");
    const image = card("a red fox at dawn").getByRole("img");
    await expect.poll(() => image.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(4);
    expect(await card("a red fox at dawn").getByRole("button", { name: "在媒体库中查看" }).isVisible()).toBe(true);

    await expect.poll(() => statusOf("hostile prompt").textContent(), { timeout: 30_000 }).toBe("已完成");
    expect(await card("hostile prompt").locator(".job-summary").textContent()).toBe(hostile);
    expect(await page.evaluate(() => (window as { __pwned?: unknown }).__pwned)).toBeUndefined();
    await app.screenshot("media-job-succeeded");
    // The image the back end asked for is the prompt the user typed.
    expect(provider.imageRequests.some((request) => request.prompt === "a red fox at dawn")).toBe(true);

    // The finished image is in the media library too, where the job's link leads.
    await card("a red fox at dawn").getByRole("button", { name: "在媒体库中查看" }).click();
    await page.waitForURL(/#\/media$/);
    const assets = page.getByRole("list", { name: "媒体文件" });
    await expect.poll(() => assets.locator(".gallery-tile__name").allTextContents(), { timeout: 30_000 }).toContain("a red fox at dawn");
    const previews = assets.locator("img");
    await expect
      .poll(() => previews.evaluateAll((imgs) => imgs.some((img) => (img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth === 4)), { timeout: 30_000 })
      .toBe(true);
    await app.screenshot("media-job-in-library");
    await page.getByRole("tab", { name: "生成" }).click();
    await page.getByRole("textbox", { name: "提示词" }).waitFor();
    expect(app.problems()).toEqual([]);
  });

  it("shows a video job cancelled once the user cancels it while the provider works", async () => {
    await page.getByRole("button", { name: "视频", exact: true }).click();
    await page.getByRole("textbox", { name: "提示词" }).fill("a slow river video");
    await page.getByRole("button", { name: "生成视频" }).click();
    await expect.poll(() => statusOf("a slow river video").textContent(), { timeout: 30_000 }).toBe("生成中");
    await card("a slow river video").getByRole("button", { name: "取消" }).click();
    await expect.poll(() => statusOf("a slow river video").textContent(), { timeout: 60_000 }).toBe("已取消");
    expect(await card("a slow river video").getByRole("button", { name: "重试" }).isVisible()).toBe(true);
    // The user's own cancel is said in the page's words, not shown as a failure.
    expect(await card("a slow river video").textContent()).toContain("你已取消这个任务");
    expect(await card("a slow river video").locator(".job-error").count()).toBe(0);
    await app.screenshot("media-video-cancelled");
  });

  it("shows the provider's error on the job, and the job leaves the queue once archived", async () => {
    provider.failPrompt = /forbidden/;
    await page.getByRole("button", { name: "图片", exact: true }).click();
    await page.getByRole("textbox", { name: "提示词" }).fill("a forbidden scene");
    await page.getByRole("button", { name: "生成图片" }).click();
    await expect.poll(() => card("a forbidden scene").locator(".job-error").textContent(), { timeout: 30_000 }).toContain(provider.failMessage);
    // The image stage is tried again a few times before the job fails for good.
    await expect.poll(() => statusOf("a forbidden scene").textContent(), { timeout: 90_000 }).toBe("失败");
    expect(await card("a forbidden scene").locator(".job-error").textContent()).toContain(provider.failMessage);
    // The provider's words are quoted in the page's sentence; its JSON answer only under the details.
    expect(await card("a forbidden scene").locator(".job-error").textContent()).not.toMatch(/[{}]/);
    await card("a forbidden scene").getByText("详情").click();
    expect(await card("a forbidden scene").locator(".ui-error__details pre").textContent()).toContain("{");
    // The opened details push the cards below down: none covers its neighbour's buttons.
    const overlaps = () =>
      page.locator(".job-queue ul > li").evaluateAll((rows) =>
        rows
          .map((row) => row.getBoundingClientRect())
          .sort((a, b) => a.top - b.top)
          .filter((box, i, boxes) => i > 0 && box.top < boxes[i - 1]!.bottom - 1).length,
      );
    await expect.poll(overlaps, { timeout: 10_000 }).toBe(0);
    await app.screenshot("media-job-failed");

    await card("a forbidden scene").getByRole("button", { name: "归档" }).click();
    await expect.poll(() => card("a forbidden scene").count(), { timeout: 30_000 }).toBe(0);
    await page.getByRole("checkbox", { name: "显示已归档" }).check();
    await expect.poll(() => card("a forbidden scene").locator(".job-stage", { hasText: "已归档" }).count(), { timeout: 30_000 }).toBe(1);
    await page.getByRole("checkbox", { name: "显示已归档" }).uncheck();
    provider.failPrompt = null;
  });

  it("adds a reference from the library and sends speech and voice-clone jobs to the queue", async () => {
    await page.getByRole("button", { name: "图片", exact: true }).click();
    await page.getByRole("button", { name: "从媒体库选择" }).click();
    const pick = page.getByRole("combobox", { name: "媒体库图片" });
    await pick.waitFor({ timeout: 30_000 });
    const first = await pick.locator("option").nth(1).getAttribute("value");
    await pick.selectOption(first!);
    await page.getByRole("button", { name: "添加图片" }).click();
    const references = page.getByRole("list", { name: "已添加的参考文件" });
    expect(await references.getByRole("listitem").allTextContents()).toEqual([expect.stringContaining(first!)]);
    await references.getByRole("button", { name: `移除 ${first}` }).click();
    await expect.poll(() => references.count()).toBe(0);

    await page.getByRole("button", { name: "语音", exact: true }).click();
    await page.getByRole("textbox", { name: "要朗读的文本" }).fill("欢迎收看本期节目");
    await page.getByRole("button", { name: "生成语音" }).click();
    expect(await page.getByRole("alert").filter({ hasText: "请填写音色" }).isVisible()).toBe(true);
    await page.getByRole("textbox", { name: "音色" }).fill("narrator-1");
    await page.getByRole("button", { name: "生成语音" }).click();
    await expect.poll(() => card("欢迎收看本期节目").locator(".job-kind").textContent(), { timeout: 30_000 }).toBe("语音");

    await page.getByRole("button", { name: "声音克隆", exact: true }).click();
    await page.getByRole("button", { name: "开始克隆" }).click();
    expect(await page.getByRole("alert").filter({ hasText: "请填写样本音频路径" }).isVisible()).toBe(true);
    await page.getByRole("textbox", { name: "声音名称" }).fill("我的声音");
    await page.getByRole("textbox", { name: "样本音频路径" }).fill("/nowhere/sample.wav");
    await page.getByRole("button", { name: "开始克隆" }).click();
    await expect.poll(() => card("我的声音").locator(".job-kind").textContent(), { timeout: 30_000 }).toBe("声音克隆");
    // No voice model is set here: each job says so in the page's words, with where to set one.
    await expect.poll(() => card("欢迎收看本期节目").locator(".job-error").textContent(), { timeout: 30_000 }).toContain("还没有设置语音合成模型");
    await expect.poll(() => card("我的声音").locator(".job-error").textContent(), { timeout: 30_000 }).toContain("还没有设置声音克隆模型");
    await app.screenshot("media-voice-jobs");
  });

  it("keeps what was typed while the user looks at another screen, until it is sent", async () => {
    const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
    const prompt = page.getByRole("textbox", { name: "提示词" });
    const away = async () => {
      await nav("工作台").click();
      await page.waitForURL(/#\/home/);
      // The screen is gone, not only hidden behind the next one.
      await page.locator("main .generate").waitFor({ state: "detached" });
      await nav("媒体").click();
      await page.getByRole("tab", { name: "生成" }).click();
    };
    // Typed under the video kind: both the kind and the prompt come back.
    await page.getByRole("button", { name: "视频", exact: true }).click();
    const typed = "A wide shot of a lighthouse at dusk, waves crashing, warm light, 35mm film grain, the keeper climbing with a lantern";
    await prompt.fill(typed);
    await away();
    await expect.poll(() => prompt.inputValue(), { timeout: 30_000 }).toBe(typed);
    expect(await page.getByRole("button", { name: "视频", exact: true }).getAttribute("aria-pressed")).toBe("true");
    await app.screenshot("media-draft-kept");

    // Speech: its text and voice come back; once sent, the text is gone and stays gone.
    await page.getByRole("button", { name: "语音", exact: true }).click();
    await page.getByRole("textbox", { name: "要朗读的文本" }).fill("第二期节目的开场白");
    await page.getByRole("textbox", { name: "音色" }).fill("narrator-2");
    await away();
    await expect.poll(() => page.getByRole("textbox", { name: "要朗读的文本" }).inputValue(), { timeout: 30_000 }).toBe("第二期节目的开场白");
    expect(await page.getByRole("textbox", { name: "音色" }).inputValue()).toBe("narrator-2");
    await page.getByRole("button", { name: "生成语音" }).click();
    await card("第二期节目的开场白").waitFor({ timeout: 30_000 });
    await away();
    await expect.poll(() => page.getByRole("textbox", { name: "要朗读的文本" }).inputValue(), { timeout: 30_000 }).toBe("");

    // The video prompt, sent, is gone too.
    await page.getByRole("button", { name: "视频", exact: true }).click();
    expect(await prompt.inputValue()).toBe(typed);
    await page.getByRole("button", { name: "生成视频" }).click();
    await card("lighthouse at dusk").waitFor({ timeout: 30_000 });
    await away();
    await page.getByRole("button", { name: "视频", exact: true }).waitFor();
    expect(await prompt.inputValue()).toBe("");
    await app.screenshot("media-draft-sent");
  });

  it("keeps the queue after a reload and passes axe in light and dark", async () => {
    await app.reload();
    await expect.poll(() => statusOf("a red fox at dawn").textContent(), { timeout: 30_000 }).toBe("已完成");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    // Each button of the form says its words on one line, however narrow its column.
    const wrapped = await page.locator(".generate button").evaluateAll((buttons) =>
      buttons
        .filter((button) => {
          const tops: number[] = [];
          const words = document.createTreeWalker(button, NodeFilter.SHOW_TEXT);
          for (let node = words.nextNode(); node; node = words.nextNode()) {
            const range = document.createRange();
            range.selectNodeContents(node);
            for (const box of range.getClientRects()) if (box.width > 0) tops.push(box.top);
          }
          return tops.some((top) => Math.abs(top - tops[0]!) > 4);
        })
        .map((button) => button.textContent),
    );
    expect(wrapped).toEqual([]);
    await page.emulateMedia({ colorScheme: "dark" });
    await app.screenshot("media-dark");
    expect(app.describeAxe(await app.axe())).toEqual([]);
    await page.emulateMedia({ colorScheme: "light" });
    await app.screenshot("media-light");
  });
});

describe("a voice clone whose sample file does not exist", () => {
  it("reads as failed, saying in the page's words that the file is missing, and can still be cancelled", async () => {
    const home = createTempHome();
    const missing = path.join(home.home, "Music", "my-voice.wav");
    const run = await openApp({
      home,
      waitFor: null,
      path: "/#/media?view=generate",
      before: async (backend) => {
        await backend.invoke("db:save-settings", {
          workspace_dir: path.join(home.home, ".vantor"),
          voice_tts_model: "tts-1",
          voice_clone_model: "clone-1",
          voice_endpoint: "http://127.0.0.1:9/v1",
          voice_api_key: "sk-x",
        });
      },
    });
    try {
      const view = run.page;
      await view.getByRole("heading", { name: "媒体", level: 1, exact: true }).waitFor({ timeout: 60_000 });
      await view.getByRole("button", { name: "声音克隆", exact: true }).click();
      await view.getByRole("textbox", { name: "声音名称" }).fill("我的声音");
      await view.getByRole("textbox", { name: "样本音频路径" }).fill(missing);
      await view.getByRole("button", { name: "开始克隆" }).click();
      const job = view.locator("article.job", { hasText: "我的声音" });
      const error = job.locator(".job-error");
      await expect.poll(() => error.textContent().catch(() => ""), { timeout: 30_000 }).toContain(`样本文件不存在：${missing}`);
      await run.screenshot("media-voice-clone-missing-sample");
      expect(await error.textContent()).not.toMatch(/failed to read|No such file|稍后会自动重试/);
      expect(await job.locator(".ui-badge__text").first().textContent()).toBe("失败");
      await job.getByRole("button", { name: "取消" }).click();
      await expect.poll(() => job.locator(".ui-badge__text").first().textContent(), { timeout: 30_000 }).toBe("已取消");
      expect(run.problems()).toEqual([]);
    } finally {
      await run.close();
      home.remove();
    }
  });
});
