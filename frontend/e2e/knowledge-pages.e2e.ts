// The knowledge library of many notes as a user scrolls it: the built page in Chromium
// against the real back end. The first page of the catalog shows at once; the page asks
// the back end for the next one only as the end of what it holds comes into view, until
// the oldest note is drawn.
import fs from "node:fs";
import path from "node:path";
import { afterAll, afterEach, describe, expect, it } from "vitest";
import { closeBrowser, createTempHome, startBackend, type AppRun, type TempHome } from "./harness";
import { openKnowledge } from "./harness/knowledge-app";

let app: AppRun | undefined;
let home: TempHome | undefined;
afterEach(async () => {
  await app?.close();
  home?.remove();
  app = undefined;
  home = undefined;
});
afterAll(closeBrowser);

const kNotes = 450;
const kPage = 200;

// One note is written by the program; the others are copies of its folder, each a moment
// older, which the program catalogues when it starts. Answers the workspace.
async function seedNotes(into: TempHome, count: number): Promise<string> {
  const workspace = path.join(into.home, "Documents", "Vantor", "ws");
  fs.mkdirSync(workspace, { recursive: true });
  const seeding = await startBackend({ home: into });
  await seeding.invoke("db:save-settings", { workspace_dir: workspace });
  const first = (await seeding.invoke("knowledge:ingest-entry", {
    kind: "text-note", source: { appId: "manual" }, content: { title: "Paged note 0", text: "The body of note 0." },
  })) as { entryId: string };
  await seeding.stop();
  const notes = path.join(workspace, "knowledge", "redbook");
  const meta = JSON.parse(fs.readFileSync(path.join(notes, first.entryId, "meta.json"), "utf8")) as Record<string, unknown>;
  for (let i = 1; i < count; i += 1) {
    const id = `knowledge-paged-${i}`;
    fs.mkdirSync(path.join(notes, id));
    // Older than note 0 by both of its times: its two may be a millisecond or more apart.
    const at = String(Math.min(Number(meta.createdAt), Number(meta.updatedAt)) - i);
    fs.writeFileSync(path.join(notes, id, "meta.json"), JSON.stringify({ ...meta, id, title: `Paged note ${i}`, createdAt: at, updatedAt: at }));
    fs.writeFileSync(path.join(notes, id, "content.md"), `The body of note ${i}.`);
  }
  return workspace;
}

describe("the knowledge library of many notes", () => {
  it("asks for the catalog a page at a time as the list scrolls to its oldest note", async () => {
    home = createTempHome();
    await seedNotes(home, kNotes);
    ({ app } = await openKnowledge({ home }));
    const { page } = app;
    const list = page.getByRole("list", { name: "素材", exact: true });
    await expect.poll(() => page.getByText(`共 ${kNotes} 项`).count(), { timeout: 60_000, interval: 250 }).toBe(1);
    await expect.poll(() => list.locator(".knowledge-row__title").first().textContent(), { timeout: 30_000 }).toBe("Paged note 0");
    const asked = () =>
      app!.server.calls
        .filter((call) => (call.args as { channel?: string })?.channel === "knowledge:list-page")
        .map((call) => (call.args as { payload?: { cursor?: string; limit?: number } }).payload ?? {});
    // Nothing past the first page is asked for before the list moves.
    expect(asked().every((payload) => payload.cursor === undefined && payload.limit === kPage)).toBe(true);
    expect(await list.locator("li").count()).toBeLessThan(100);

    await list.hover();
    const last = list.locator(`li[data-item-id="knowledge-paged-${kNotes - 1}"]`);
    for (let step = 0; step < 400 && (await last.count()) === 0; step += 1) {
      await page.mouse.wheel(0, 1500);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    await expect.poll(() => last.locator(".knowledge-row__title").textContent(), { timeout: 30_000 }).toBe(`Paged note ${kNotes - 1}`);
    const cursors = asked().map((payload) => payload.cursor).filter((cursor) => cursor !== undefined);
    expect(cursors).toEqual(["200", "400"]);
    expect(asked().every((payload) => payload.limit === kPage)).toBe(true);
    await app.screenshot("knowledge-pages");
    expect(app.problems()).toEqual([]);
  });

  it("keeps the user's place deep in the list when the catalog changes, and goes on to the oldest note", async () => {
    const count = 700;
    home = createTempHome();
    await seedNotes(home, count);
    ({ app } = await openKnowledge({ home }));
    const { page } = app;
    const list = page.getByRole("list", { name: "素材", exact: true });
    await expect.poll(() => page.getByText(`共 ${count} 项`).count(), { timeout: 60_000, interval: 250 }).toBe(1);
    await list.hover();
    // Three pages in: past what one page of the catalog holds.
    const deep = list.locator('li[data-item-id="knowledge-paged-450"]');
    // Steps shorter than the list's height, so the row is drawn on the way past it.
    for (let step = 0; step < 1000 && (await deep.count()) === 0; step += 1) {
      await page.mouse.wheel(0, 200);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    await expect.poll(() => deep.count(), { timeout: 30_000 }).toBe(1);
    // The note in the middle of the list's view, by its number.
    const underEyes = () =>
      list.evaluate((element) => {
        const box = (element.closest(".ui-item-list") ?? element).getBoundingClientRect();
        const row = document.elementFromPoint(box.left + 20, box.top + box.height / 2)?.closest("li");
        return Number(/knowledge-paged-(\d+)$/.exec(row?.getAttribute("data-item-id") ?? "")?.[1] ?? -1);
      });
    const before = await underEyes();
    expect(before).toBeGreaterThan(400);

    // A note comes in from elsewhere while the user reads there.
    await app.backend.invoke("knowledge:ingest-entry", {
      kind: "text-note", source: { appId: "manual" }, content: { title: "A note that came in", text: "New." },
    });
    await expect.poll(() => page.getByText(`共 ${count + 1} 项`).count(), { timeout: 30_000, interval: 250 }).toBe(1);
    // The rows under the user's eyes are still there: the list did not jump back (the new
    // note at the top moves them by a row at most).
    await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    expect(Math.abs((await underEyes()) - before)).toBeLessThanOrEqual(2);

    const last = list.locator(`li[data-item-id="knowledge-paged-${count - 1}"]`);
    for (let step = 0; step < 400 && (await last.count()) === 0; step += 1) {
      await page.mouse.wheel(0, 1500);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(resolve)));
    }
    await expect.poll(() => last.locator(".knowledge-row__title").textContent(), { timeout: 30_000 }).toBe(`Paged note ${count - 1}`);
    await app.screenshot("knowledge-pages-kept-place");
    expect(app.problems()).toEqual([]);
  });
});
