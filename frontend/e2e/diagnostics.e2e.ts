import fs from "node:fs";
import path from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, openApp, type AppRun, type TempHome } from "./harness";

let run: AppRun | undefined;
let home: TempHome | undefined;

afterEach(async () => {
  if (run) expect(run.problems()).toEqual([]);
  await run?.close();
  run = undefined;
  home?.remove();
  home = undefined;
});
afterAll(closeBrowser);

// A store journal left beside a store file another copy wrote since, with one change over
// a record that copy changed: start-up keeps it aside and tells the page which one.
function seedForeignJournal(target: TempHome): string {
  const folder = path.join(target.home, ".config", "Vantor");
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, "vantor-state.json"), JSON.stringify({ activeSpaceId: "default" }));
  const journal = path.join(folder, "vantor-state.journal.jsonl");
  const entry = {
    list: "kestrixState.scheduledTasks",
    at: 0,
    put: { id: "task-1", name: "周末巡检" },
    base: "0123456789abcdef",
  };
  fs.writeFileSync(
    journal,
    `${JSON.stringify({ storeBytes: 1, storeFnv1a: "0000000000000000" })}\n${JSON.stringify({ records: [entry] })}\n`,
  );
  return journal;
}

describe("the diagnostics notice", () => {
  it("says in the page's language which file was damaged and which changes were not applied", async () => {
    home = createTempHome();
    const journal = seedForeignJournal(home);
    run = await openApp({ home });
    const { page } = run;
    const region = page.getByRole("region", { name: "运行报告" });
    await expect.poll(() => region.textContent(), { timeout: 30_000 }).toContain("发现一个损坏的文件，已另存一份。");
    const text = (await region.textContent()) ?? "";
    expect(text).toContain(`文件：${journal}`);
    expect(text).toContain(`另存为：${journal}.corrupt-`);
    expect(text).toContain("以下 1 项修改没有生效");
    expect(text).toContain("Kestrix 定时任务：周末巡检");
    // Nothing of the back end's English reason reaches a Chinese page.
    expect(text).not.toMatch(/store journal|another store file|were not applied/);
    await run.screenshot("diagnostics-damaged-file");

    // Dismissed, it stays dismissed while the page is open.
    await region.getByRole("button", { name: "知道了" }).first().click();
    await expect.poll(() => page.getByText("发现一个损坏的文件，已另存一份。").count()).toBe(0);
  });
});
