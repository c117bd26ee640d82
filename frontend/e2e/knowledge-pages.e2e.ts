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

describe("the knowledge library of many notes", () => {
  it("asks for the catalog a page at a time as the list scrolls to its oldest note", async () => {
    // One note is written by the program; the others are copies of its folder, each a
    // moment older, which the program catalogues when it starts.
    home = createTempHome();
    const workspace = path.join(home.home, "Documents", "Vantor", "ws");
    fs.mkdirSync(workspace, { recursive: true });
    const seeding = await startBackend({ home });
    await seeding.invoke("db:save-settings", { workspace_dir: workspace });
    const first = (await seeding.invoke("knowledge:ingest-entry", {
      kind: "text-note", source: { appId: "manual" }, content: { title: "Paged note 0", text: "The body of note 0." },
    })) as { entryId: string };
    await seeding.stop();
    const notes = path.join(workspace, "knowledge", "redbook");
    const meta = JSON.parse(fs.readFileSync(path.join(notes, first.entryId, "meta.json"), "utf8")) as Record<string, unknown>;
    for (let i = 1; i < kNotes; i += 1) {
      const id = `knowledge-paged-${i}`;
      fs.mkdirSync(path.join(notes, id));
      // Older than note 0 by both of its times: its two may be a millisecond or more apart.
      const at = String(Math.min(Number(meta.createdAt), Number(meta.updatedAt)) - i);
      fs.writeFileSync(path.join(notes, id, "meta.json"), JSON.stringify({ ...meta, id, title: `Paged note ${i}`, createdAt: at, updatedAt: at }));
      fs.writeFileSync(path.join(notes, id, "content.md"), `The body of note ${i}.`);
    }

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
});
