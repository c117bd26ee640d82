// The one-file move as a creator makes it: the world exported on one computer, then read
// from the first start of a fresh install (its page in English) with its workspace in a
// new folder, restarted into from the page, and every chat, memory, manuscript, media item
// and Kestrix task listed by its screen as on the old computer, item by item.
import path from "node:path";
import { describe, expect, it } from "vitest";
import { closedAfterEach, createTempHome, kReloadCuts, openApp, startBackend } from "./harness";
import { countsOf, kSeededCounts, listedInPage, restartedInto, seedCreatorWorld } from "./harness/backup-world";

const opened = closedAfterEach(kReloadCuts);
// A window on half of a laptop's screen.
const kHalfScreen = { width: 720, height: 900 };

describe("the move to a new computer", () => {
  it("reads the exported file from the first start of a fresh install into a new workspace folder", async () => {
    const old = (opened.home = createTempHome());
    const file = path.join(old.root, "搬家.tar.zst");
    const backend = await startBackend({ home: old });
    await seedCreatorWorld(backend, old);
    await backend.stop();
    // The old computer's world as its screens list it, then everything into one file.
    const first = (opened.run = await openApp({ home: old, viewport: kHalfScreen }));
    const before = await listedInPage(first.page, first.url, kSeededCounts);
    expect(before.media).toEqual(["封面图", "海报"]);
    await first.backend.invoke("backup:export-all", { path: file });
    delete opened.run;
    await first.close();

    const run = (opened.run = await openApp({ waitFor: "#first-start-title", locale: "en", viewport: kHalfScreen }));
    const { page } = run;
    await page.getByText("Moving from another computer? Import the exported file").click();
    const form = page.getByRole("form", { name: "Import" });
    await form.getByLabel("The file to import").fill(file);
    await form.getByLabel("Workspace folder (empty for the default place)").fill(path.join(run.home.root, "新电脑的作品"));
    await form.getByRole("button", { name: "Import" }).click();
    await expect.poll(() => form.textContent(), { timeout: 120_000 }).toContain("The import is ready: 2 chats, 3 manuscripts");
    await form.getByRole("button", { name: "Restart now" }).scrollIntoViewIfNeeded();
    await run.screenshot("move-import-first-start-en");
    await restartedInto(run, "move-import-restarting-en", () => form.getByRole("button", { name: "Restart now" }).click());
    expect(await listedInPage(page, run.url, countsOf(before))).toEqual(before);
    // A restart is no crash: the restarted program has nothing to report.
    expect(await page.locator("body").textContent()).not.toContain("did not close normally");
    await run.screenshot("move-imported-world-en");
    expect(run.problems()).toEqual([]);
  });
});
