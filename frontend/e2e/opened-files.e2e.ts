// Files opened with Vantor while it runs (the menu entry's "Open with", a file dropped on
// the launcher): a second start hands them to the running copy, whose page asks what to
// do with each and does it — a note into Manuscripts, a picture into Media, a document
// into the knowledge base — and says why it cannot open the rest.
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { describe, expect, it } from "vitest";
import { closedAfterEach, kReloadCuts, openApp, vantorBinary, type TempHome } from "./harness";

const opened = closedAfterEach(kReloadCuts);

// A PNG of one red pixel.
const kPixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

// Starts the program again on the same home with `files`, as the launcher would.
function openWithVantor(home: TempHome, files: string[]): void {
  const done = spawnSync(vantorBinary(), ["--headless", ...files], {
    env: { PATH: process.env.PATH ?? "/usr/bin:/bin", ...home.env },
    input: "",
    timeout: 60_000,
    encoding: "utf8",
  });
  expect(done.status, done.stderr).toBe(0);
}

describe("files opened with Vantor while it runs", () => {
  it("are offered in the window, each opened where it belongs, the rest said", async () => {
    const run = (opened.run = await openApp({ path: "/#/home" }));
    const { page } = run;
    await page.locator("main").waitFor();
    const folder = path.join(run.home.home, "Downloads");
    fs.writeFileSync(path.join(folder, "旅行笔记.md"), "# 京都三日\n\n第一天去了清水寺。\n");
    fs.writeFileSync(path.join(folder, "cover.png"), kPixel);
    fs.writeFileSync(path.join(folder, "setup.sh"), "#!/bin/sh\n");
    openWithVantor(run.home, [path.join(folder, "旅行笔记.md"), path.join(folder, "cover.png"), path.join(folder, "setup.sh")]);

    const dialog = page.getByRole("dialog", { name: "用 Vantor 打开（3）" });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain("Vantor 不能打开这种文件。");
    expect(run.describeAxe(await run.axe())).toEqual([]);
    await run.screenshot("opened-files-offered");

    await dialog.getByRole("listitem").filter({ hasText: "cover.png" }).getByRole("button", { name: "导入媒体库" }).click();
    await expect.poll(() => dialog.getByRole("listitem").filter({ hasText: "cover.png" }).textContent()).toContain("已完成");
    const media = (await run.backend.invoke("media:list", {})) as { assets?: { title?: string }[] };
    expect((media.assets ?? []).some((asset) => asset.title === "cover")).toBe(true);

    await dialog.getByRole("listitem").filter({ hasText: "旅行笔记.md" }).getByRole("button", { name: "在稿件中打开" }).click();
    await page.waitForURL(/#\/manuscripts\?open=/);
    await expect.poll(() => page.locator("main").textContent(), { timeout: 30_000 }).toContain("第一天去了清水寺。");
    await run.screenshot("opened-files-manuscript");
  });
});
