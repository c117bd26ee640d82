// The agents screen with more skills and team tasks than one page, as a creator with a
// large workspace scrolls it: the built page in Chromium against the real back end. The
// skills and tasks come whole from the back end; the screen draws them a page at a time,
// the next as the end comes into view. A team's messages are read the latest first.
import fs from "node:fs";
import path from "node:path";
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, type AppRun } from "./harness";

const kCount = 70;
const skillName = (i: number) => `skill-${String(i).padStart(3, "0")}`;
const taskTitle = (i: number) => `任务 ${String(i).padStart(3, "0")}`;
const messageBody = (i: number) => `消息正文 ${String(i).padStart(3, "0")}`;

let app: AppRun;

beforeAll(async () => {
  app = await openApp({
    path: "/#/agents?group=skills",
    before: async (backend, home) => {
      const workspace = path.join(home.home, "Documents", "agents-work");
      for (let i = 0; i < kCount; i += 1) {
        const file = path.join(workspace, "skills", skillName(i), "SKILL.md");
        fs.mkdirSync(path.dirname(file), { recursive: true });
        fs.writeFileSync(file, `---\nname: ${skillName(i)}\ndescription: Skill ${i}\n---\n# ${skillName(i)}\n`);
      }
      await backend.invoke("db:save-settings", { workspace_dir: workspace });
      const team = (await backend.invoke("team-runtime:guide-create", {
        userConfirmedTeamPlan: true,
        summary: "一批笔记",
        members: [{ displayName: "写手", roleId: "writer" }],
        tasks: Array.from({ length: kCount }, (_, i) => ({ title: taskTitle(i), memberRoleId: "writer" })),
      })) as { sessionId: string };
      for (let i = 0; i < kCount; i += 1) await backend.invoke("team-runtime:send-message", { sessionId: team.sessionId, body: messageBody(i) });
    },
  });
});

afterAll(async () => {
  await app?.close();
  await closeBrowser();
});

// Scrolls to the last row drawn until every row is drawn, checking the first page held 50.
async function scrollsToAll(rows: Locator): Promise<void> {
  await expect.poll(() => rows.count(), { timeout: 30_000 }).toBe(50);
  for (let tries = 0; tries < 10 && (await rows.count()) < kCount; tries += 1) {
    await rows.last().scrollIntoViewIfNeeded();
    await expect.poll(() => rows.count()).toBeGreaterThan(50);
  }
  expect(await rows.count()).toBe(kCount);
}

describe("the agents screen's long lists", () => {
  it("draws the installed skills a page at a time, and the rest as the list's end comes into view", async () => {
    const rows = app.page.getByRole("list", { name: "已安装的技能" }).getByRole("listitem");
    await scrollsToAll(rows);
    await expect.poll(() => rows.last().textContent()).toContain(skillName(kCount - 1));
    await app.screenshot("agents-pages-skills");
  });

  it("draws a team's tasks a page at a time, and the rest as the list's end comes into view", async () => {
    await app.page.goto(app.page.url().replace(/group=skills/, "group=teams"));
    const rows = app.page.getByRole("list", { name: "任务" }).getByRole("listitem");
    await scrollsToAll(rows);
    await expect.poll(() => rows.last().getAttribute("aria-label")).toBe(taskTitle(kCount - 1));
  });

  it("reads a team's latest messages first, and earlier ones when the user asks for them", async () => {
    const page = app.page;
    await page.goto(page.url().replace(/group=skills/, "group=teams"));
    const mail = page.getByRole("list", { name: "消息", exact: true }).getByRole("listitem");
    await expect.poll(() => mail.count(), { timeout: 30_000 }).toBe(50);
    expect(await mail.first().textContent()).toContain(messageBody(kCount - 50));
    expect(await mail.last().textContent()).toContain(messageBody(kCount - 1));
    const earlier = page.getByRole("button", { name: "显示更早的消息" });
    await earlier.scrollIntoViewIfNeeded();
    await app.screenshot("agents-pages-mailbox");
    await earlier.click();
    await expect.poll(() => mail.count()).toBe(kCount);
    expect(await mail.first().textContent()).toContain(messageBody(0));
    await expect.poll(() => earlier.count()).toBe(0);
    // One sent now joins after the ones read.
    await page.getByLabel("消息内容").fill("新的一条");
    await page.getByRole("button", { name: "发送" }).click();
    await expect.poll(() => mail.last().textContent()).toContain("新的一条");
    expect(await mail.count()).toBe(kCount + 1);
  });
});
