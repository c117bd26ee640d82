// The agents screen with more skills and team tasks than one page, as a creator with a
// large workspace scrolls it: the built page in Chromium against the real back end. Both
// lists come whole from the back end; the screen draws them a page at a time, the next
// as the end comes into view.
import fs from "node:fs";
import path from "node:path";
import type { Locator } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, type AppRun } from "./harness";

const kCount = 70;
const skillName = (i: number) => `skill-${String(i).padStart(3, "0")}`;
const taskTitle = (i: number) => `任务 ${String(i).padStart(3, "0")}`;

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
      await backend.invoke("team-runtime:guide-create", {
        userConfirmedTeamPlan: true,
        summary: "一批笔记",
        members: [{ displayName: "写手", roleId: "writer" }],
        tasks: Array.from({ length: kCount }, (_, i) => ({ title: taskTitle(i), memberRoleId: "writer" })),
      });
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
});
