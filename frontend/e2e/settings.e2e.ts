// The settings and system screens as a user works them, against the real back end: a
// group's save surviving a restart, the local listener stopped and started on a port
// the user typed, the logs and the diagnostic report queue with an upload the user
// agreed to, the update check and the account, each checked with axe in both themes.
import fs from "node:fs";
import http from "node:http";
import net from "node:net";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, freePort, kReloadCuts, openApp, type AppRun } from "./harness";

const opened = closedAfterEach(kReloadCuts);

const main = (page: Page) => page.locator("main");

async function openGroup(page: Page, name: string): Promise<void> {
  await page.getByRole("navigation", { name: "设置分组" }).getByRole("link", { name }).click();
  await page.getByRole("heading", { level: 2, name }).first().waitFor();
}

async function axeBothThemes(app: AppRun): Promise<void> {
  expect(app.describeAxe(await app.axe())).toEqual([]);
  await app.page.emulateMedia({ colorScheme: "dark" });
  expect(app.describeAxe(await app.axe())).toEqual([]);
  await app.page.emulateMedia({ colorScheme: "light" });
}

// A group's seldom-used fields wait under Advanced; opened once, it stays open, across a
// look at another screen and a restart.
async function showAdvanced(page: Page): Promise<void> {
  const fold = main(page).locator("details.ui-advanced");
  if (!(await fold.evaluate((node) => (node as HTMLDetailsElement).open))) await fold.locator("summary").click();
}

async function settingsOf(app: AppRun): Promise<Record<string, unknown>> {
  return (await app.backend.invoke("db:get-settings")) as Record<string, unknown>;
}

describe("the settings groups", () => {
  it("saves the search service with its key, refuses a bad limit, and both survive a restart", async () => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=search" }));
    const { page } = run;
    await page.getByRole("heading", { level: 2, name: "联网搜索" }).waitFor();
    await page.getByLabel("搜索服务").selectOption("tavily");
    expect(await page.getByLabel("服务地址").isVisible()).toBe(false);
    await showAdvanced(page);
    await page.getByLabel("服务地址").fill("http://127.0.0.1:9/search");
    await page.getByLabel("密钥", { exact: true }).fill("tv-secret-1");
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => main(page).textContent()).toContain("已保存。");
    await axeBothThemes(run);
    await run.screenshot("settings-search-saved");

    // A limit that is not a whole number is refused on the field; nothing is sent.
    await openGroup(page, "工具与沙箱");
    await showAdvanced(page);
    await page.getByLabel("进程数上限").fill("1.5");
    await page.getByLabel("内存上限（MiB）").fill("512");
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => main(page).textContent()).toContain("请输入正整数。");
    expect((await settingsOf(run)).cli_runtime_memory_limit_mb).toBeUndefined();
    await page.getByLabel("进程数上限").fill("300");
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => main(page).textContent()).toContain("已保存。");
    await axeBothThemes(run);
    await openGroup(page, "语音");
    await axeBothThemes(run);

    await run.restartBackend();
    await run.reload();
    await openGroup(page, "联网搜索");
    await expect.poll(() => page.getByLabel("搜索服务").inputValue()).toBe("tavily");
    await expect.poll(() => page.getByLabel("服务地址").inputValue()).toBe("http://127.0.0.1:9/search");
    // Advanced, opened before the restart, is still open.
    expect(await page.getByLabel("服务地址").isVisible()).toBe(true);
    // The key is kept by the back end and never comes back into the page.
    expect(await page.getByLabel("密钥", { exact: true }).inputValue()).toBe("");
    expect(await page.content()).not.toContain("tv-secret-1");
    const stored = await settingsOf(run);
    expect(stored.search_api_key).toBe("tv-secret-1");
    expect([stored.cli_runtime_process_limit, stored.cli_runtime_memory_limit_mb]).toEqual([300, 512]);
    await openGroup(page, "工具与沙箱");
    await expect.poll(() => page.getByLabel("进程数上限").inputValue()).toBe("300");
  });

  it("keeps what was typed in a group while the user looks at another screen, unless a value was saved since", async () => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=voice" }));
    const { page } = run;
    const nav = (name: string) => page.getByRole("navigation", { name: "主导航" }).getByRole("link", { name, exact: true });
    const away = async () => {
      await nav("工作台").click();
      await page.locator("main .setup-form").waitFor({ state: "detached" });
      await nav("设置").click();
    };
    await page.getByRole("heading", { level: 2, name: "语音" }).waitFor();
    await showAdvanced(page);
    await run.backend.invoke("db:save-settings", { voice_provider: "stored-voice", voice_tts_model: "tts-stored" });
    await expect.poll(() => page.getByLabel("语音合成模型").inputValue()).toBe("tts-stored");
    await page.getByLabel("语音服务商").fill("typed-voice");
    await page.getByLabel("语音合成模型").fill("tts-typed");
    await page.getByLabel("语音服务密钥").fill("vk-typed-secret");
    await openGroup(page, "联网搜索");
    await showAdvanced(page);
    await page.getByLabel("服务地址").fill("http://127.0.0.1:9/typed");
    await openGroup(page, "工具与沙箱");
    await showAdvanced(page);
    await page.getByLabel("进程数上限").fill("77");
    await away();

    await openGroup(page, "语音");
    await expect.poll(() => page.getByLabel("语音服务商").inputValue()).toBe("typed-voice");
    expect(await page.getByLabel("语音合成模型").inputValue()).toBe("tts-typed");
    // A typed key is held only while its form is open.
    expect(await page.getByLabel("语音服务密钥").inputValue()).toBe("");
    expect(await page.content()).not.toContain("vk-typed-secret");
    await run.screenshot("settings-draft-kept");
    await openGroup(page, "联网搜索");
    expect(await page.getByLabel("服务地址").inputValue()).toBe("http://127.0.0.1:9/typed");
    await openGroup(page, "工具与沙箱");
    expect(await page.getByLabel("进程数上限").inputValue()).toBe("77");

    // Saved elsewhere meanwhile (another window, the assistant): the stored value shows,
    // not the older draft; a field nobody saved keeps its draft.
    await away();
    await run.backend.invoke("db:save-settings", { voice_provider: "saved-elsewhere" });
    await openGroup(page, "语音");
    await expect.poll(() => page.getByLabel("语音服务商").inputValue()).toBe("saved-elsewhere");
    expect(await page.getByLabel("语音合成模型").inputValue()).toBe("tts-typed");

    // Saved from the form: what shows afterwards is what is stored, and no draft comes back
    // when the stored value changes again.
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => main(page).textContent()).toContain("已保存。");
    expect((await settingsOf(run)).voice_tts_model).toBe("tts-typed");
    await run.backend.invoke("db:save-settings", { voice_tts_model: "tts-stored" });
    await away();
    await openGroup(page, "语音");
    await expect.poll(() => page.getByLabel("语音合成模型").inputValue()).toBe("tts-stored");
    await openGroup(page, "工具与沙箱");
    await page.getByRole("button", { name: "保存" }).click();
    await expect.poll(() => main(page).textContent()).toContain("已保存。");
    await away();
    await openGroup(page, "工具与沙箱");
    expect(await page.getByLabel("进程数上限").inputValue()).toBe("77");
    expect((await settingsOf(run)).cli_runtime_process_limit).toBe(77);
  });
});

describe("the local listener", () => {
  it("shows where it listens, stops, and starts again on the port the user typed", async () => {
    const run = (opened.run = await openApp({ path: "/#/settings?group=listener" }));
    const { page } = run;
    const status = page.getByTestId("listener-status");
    // Whatever the start found (the default port may be taken by another run), the
    // screen says what the back end says.
    const first = (await run.backend.invoke("assistant:daemon-status")) as { listening: boolean; port: number };
    await expect.poll(() => status.textContent()).toBe(first.listening ? `正在监听 127.0.0.1:${first.port}` : "已停止");
    if (first.listening) {
      await page.getByRole("button", { name: "停止" }).click();
      await expect.poll(() => status.textContent()).toBe("已停止");
    }
    expect(((await run.backend.invoke("assistant:daemon-status")) as { listening: boolean }).listening).toBe(false);
    await run.screenshot("settings-listener-stopped");

    await page.getByLabel("端口").fill("70000");
    await page.getByRole("button", { name: "启动" }).click();
    await expect.poll(() => main(page).textContent()).toContain("端口应为 1 到 65535 之间的整数。");

    const port = await freePort();
    await page.getByLabel("端口").fill(String(port));
    await page.getByRole("button", { name: "启动" }).click();
    await expect.poll(() => status.textContent(), { timeout: 30_000 }).toBe(`正在监听 127.0.0.1:${port}`);
    const health = await fetch(`http://127.0.0.1:${port}/api/ipc/health`);
    expect(health.ok).toBe(true);
    await expect.poll(() => page.getByRole("list", { name: "最近的请求与事件" }).textContent()).toContain(String(port));

    await page.getByRole("button", { name: "显示密钥" }).click();
    const secret = await page.getByLabel("密钥", { exact: true }).inputValue();
    expect(secret).toMatch(/^[0-9a-f]{64}$/);

    // The relay answers only a caller with the token the screen shows; the user lets its
    // replies use the MCP tools, and nothing more.
    const relayHook = page.getByRole("region", { name: "消息转发" });
    await relayHook.getByRole("button", { name: "显示消息转发令牌" }).click();
    const token = await relayHook.getByLabel("消息转发令牌").inputValue();
    expect(token).toMatch(/^[0-9a-f]{64}$/);
    const relay = async (headers: Record<string, string>) => {
      const answer = await fetch(`http://127.0.0.1:${port}/hooks/channel/relay`, {
        method: "POST",
        headers: { "Content-Type": "application/json", ...headers },
        body: JSON.stringify({ text: "hi" }),
      });
      return ((await answer.json()) as { result: { error?: string } }).result;
    };
    expect((await relay({})).error).toBe("Relay auth token mismatch");
    expect((await relay({ Authorization: `Bearer ${token}` })).error).not.toBe("Relay auth token mismatch");
    expect((await fetch(`http://127.0.0.1:${port}/hooks/anything`, { method: "POST", body: "{}" })).status).toBe(404);
    const mcp = relayHook.getByLabel("使用你的 MCP 服务器工具");
    expect(await mcp.isChecked()).toBe(false);
    await mcp.check();
    await expect
      .poll(async () => ((await run.backend.invoke("assistant:daemon-status")) as { relay: { turnTools?: unknown } }).relay.turnTools)
      .toEqual({ mcp: true });
    expect(await relayHook.getByLabel("运行命令").isChecked()).toBe(false);
    await axeBothThemes(run);
    await run.screenshot("settings-listener-listening");
    await page.emulateMedia({ colorScheme: "dark" });
    await run.screenshot("settings-listener-dark");
    await page.emulateMedia({ colorScheme: "light" });
    await page.getByRole("button", { name: "停止" }).click();
    await expect.poll(() => status.textContent()).toBe("已停止");
  });
});

describe("logs, reports, updates and the account", () => {
  it("filters the logs, uploads the report of a crash once the user agrees, and says why an update check failed", async () => {
    const uploads: string[] = [];
    const collector = http.createServer((request, response) => {
      let body = "";
      request.on("data", (chunk: Buffer) => (body += chunk.toString("latin1")));
      request.on("end", () => {
        uploads.push(body);
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ reportId: "remote-1", receivedAt: "2026-12-28T00:00:00Z", retentionDays: 30, dedupeKey: "d-1" }));
      });
    });
    await new Promise<void>((resolve) => collector.listen(0, "127.0.0.1", resolve));
    const endpoint = `http://127.0.0.1:${(collector.address() as net.AddressInfo).port}/reports`;
    try {
      const run = (opened.run = await openApp({
        path: "/#/settings?group=diagnostics",
        before: async (backend) => void (await backend.invoke("db:save-settings", { diagnostics_report_endpoint: endpoint })),
      }));
      const { page } = run;
      await page.getByRole("heading", { level: 2, name: "日志" }).waitFor();
      const lines = page.getByRole("list", { name: "日志" }).getByRole("listitem");
      await expect.poll(() => lines.count()).toBeGreaterThan(0);
      const total = await lines.count();
      await page.getByLabel("筛选").fill("[auth]");
      await expect.poll(() => lines.count()).toBeLessThan(total);
      for (const text of await lines.allTextContents()) expect(text.toLowerCase()).toContain("[auth]");

      // A crash leaves a report for the next start.
      await run.restartBackend({ kill: true });
      await run.reload();
      const report = page.locator(".system-reports__item").first();
      await report.waitFor({ timeout: 30_000 });
      await report.getByRole("button", { name: "导出" }).click();
      const banner = page.getByRole("status").filter({ hasText: "已导出到" });
      await banner.waitFor();
      const exported = ((await banner.textContent()) ?? "").replace("已导出到 ", "").trim();
      expect(fs.existsSync(exported)).toBe(true);

      await report.getByRole("button", { name: "上传" }).click();
      const dialog = page.getByRole("dialog", { name: "上传诊断报告？" });
      await dialog.waitFor();
      await axeBothThemes(run);
      await run.screenshot("settings-report-consent");
      expect(uploads).toEqual([]);
      await dialog.getByRole("button", { name: "上传" }).click();
      await expect.poll(() => main(page).textContent(), { timeout: 30_000 }).toContain("报告已上传。");
      expect(uploads.length).toBe(1);

      await openGroup(page, "关于与更新");
      await page.getByRole("button", { name: "检查更新" }).click();
      await expect.poll(() => main(page).textContent(), { timeout: 60_000 }).toMatch(/无法检查更新：.+|已是最新版本。/);
      await axeBothThemes(run);

      await openGroup(page, "云端账户");
      await expect.poll(() => page.getByTestId("account-status").textContent()).toBe("未登录");
      await expect.poll(() => page.getByRole("button", { name: "发送验证码" }).isDisabled()).toBe(true);
      await axeBothThemes(run);
      await run.screenshot("settings-account");
    } finally {
      await new Promise<void>((resolve) => collector.close(() => resolve()));
    }
  });
});

describe("diagnostic reports with no diagnostics service set up", () => {
  it.each([
    ["zh-CN", { upload: "上传", export: "导出", exported: "已导出到", local: "它们只保存在本机" }],
    ["en", { upload: "Upload", export: "Export", exported: "Exported to", local: "They stay on this computer" }],
  ] as const)("in %s, offer no upload that cannot go anywhere, say the reports stay here, and still export", async (language, words) => {
    const run = (opened.run = await openApp({
      path: "/#/settings?group=diagnostics",
      before: async (backend) => void (await backend.invoke("db:save-settings", { ui_language: language })),
    }));
    // The run ends as a crash would: the next start reports it.
    await run.restartBackend({ kill: true });
    await run.reload();
    expect(((await run.backend.invoke("logs:get-status", {})) as { uploadConfigured?: boolean }).uploadConfigured).toBe(false);
    const { page } = run;
    const report = page.locator(".system-reports__item").first();
    await report.waitFor({ timeout: 30_000 });
    const section = page.locator("section[aria-labelledby=reports-heading]");
    await expect.poll(() => section.textContent(), { timeout: 30_000 }).toContain(words.local);
    expect(await report.getByRole("button", { name: words.upload, exact: true }).count()).toBe(0);
    await report.scrollIntoViewIfNeeded();
    await run.screenshot(`settings-reports-local-${language}`);
    await report.getByRole("button", { name: words.export, exact: true }).click();
    const banner = page.getByRole("status").filter({ hasText: words.exported });
    await banner.waitFor({ timeout: 30_000 });
    expect(fs.existsSync(((await banner.textContent()) ?? "").replace(words.exported, "").trim())).toBe(true);
  });
});

describe("the software by others the program carries", () => {
  it.each([
    ["zh-CN", { group: "关于与更新", show: "查看许可证", title: "Vantor 使用的第三方软件", inside: "界面中" }],
    ["en", { group: "About and updates", show: "Show the licences", title: "Software by others in Vantor", inside: "in the window" }],
  ] as const)("in %s, lists every bundled package and compiled-in library with its licence text", async (language, words) => {
    const run = (opened.run = await openApp({
      path: "/#/settings?group=about",
      before: async (backend) => void (await backend.invoke("db:save-settings", { ui_language: language })),
    }));
    const { page } = run;
    await page.getByRole("heading", { level: 2, name: words.title }).waitFor();
    await page.getByRole("button", { name: words.show }).click();
    const list = page.getByRole("list", { name: words.title });
    await list.waitFor();
    const built = JSON.parse(fs.readFileSync(new URL("../dist/third-party-notices.json", import.meta.url), "utf8")) as {
      notices: { name: string; inside: string }[];
    };
    await expect.poll(() => list.getByRole("listitem").count()).toBe(built.notices.length);
    const text = (await list.textContent()) ?? "";
    for (const name of ["react", "dompurify", "JSON for Modern C++", "SQLiteC++"]) expect(text).toContain(name);
    const react = list.getByRole("listitem").filter({ hasText: /^react \d/ }).first();
    await react.locator("summary").click();
    await expect.poll(() => react.locator("pre").textContent()).toMatch(/Permission is hereby granted/);
    expect(await react.textContent()).toContain(words.inside);
    await axeBothThemes(run);
    await run.screenshot(`settings-notices-${language}`);
  });
});
