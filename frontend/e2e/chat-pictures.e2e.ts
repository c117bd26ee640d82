// Pictures in a model's answer as the user sees them: the built page in Chromium, the real
// back end, and a loopback model whose answer holds a base64 PNG, a picture the turn left
// in the workspace, one too large to draw, a remote picture and an SVG.
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { closedAfterEach, configureStubSource, createTempHome, openApp, startModelStub } from "./harness";
import { solidPng, type Rgb } from "./harness/png";

const opened = closedAfterEach();

const magenta: Rgb = [224, 33, 138];
const teal: Rgb = [20, 160, 150];

// The colour at the middle of a drawn picture, read back from its decoded pixels.
async function middleColour(page: Page, alt: string): Promise<number[]> {
  return page.evaluate((name) => {
    const img = Array.from(document.querySelectorAll<HTMLImageElement>('[role="log"] img')).find((i) => i.alt === name)!;
    const canvas = document.createElement("canvas");
    canvas.width = img.naturalWidth;
    canvas.height = img.naturalHeight;
    const context = canvas.getContext("2d")!;
    context.drawImage(img, 0, 0);
    return Array.from(context.getImageData(canvas.width >> 1, canvas.height >> 1, 1, 1).data.slice(0, 3));
  }, alt);
}

describe("pictures in an answer", () => {
  it("draws a data PNG and a picture the turn made in the workspace, names a 4 MiB one too large as it streams, and never fetches a remote one", async () => {
    const remoteRequests: string[] = [];
    const remote = http.createServer((request, response) => {
      remoteRequests.push(request.url ?? "");
      response.writeHead(200, { "content-type": "image/png" }).end(solidPng(8, 8, teal));
    });
    await new Promise<void>((resolve) => remote.listen(0, "127.0.0.1", resolve));
    try {
      const model = (opened.model = await startModelStub());
      model.fallback = { text: '{"title":"图片"}' };
      const home = (opened.home = createTempHome());
      const workspace = path.join(home.home, "Vantor");
      const made = path.join(workspace, "generated", "cover.png");
      fs.mkdirSync(path.dirname(made), { recursive: true });
      fs.writeFileSync(made, solidPng(40, 30, teal));
      const remoteUrl = `http://127.0.0.1:${(remote.address() as AddressInfo).port}/cat.png`;
      const dataPng = `data:image/png;base64,${solidPng(32, 24, magenta).toString("base64")}`;
      model.script({
        text: [
          "Here is the dot:\n\n",
          `![magenta dot](${dataPng})\n\n`,
          `And the cover I made: ![the cover](${made})\n\n`,
          `A remote one: ![remote cat](${remoteUrl})\n\n`,
          "A vector one: ![vector](data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=)\n\n",
          `Too big: ![huge](data:image/png;base64,${"A".repeat(4 * 1024 * 1024 + 4)})\n\n`,
          "The end.\n",
        ],
        chunkChars: 256 * 1024,
      });
      const run = (opened.run = await openApp({
        home,
        waitFor: "textarea",
        before: async (backend) => {
          await backend.invoke("db:save-settings", { workspace_dir: workspace });
          await configureStubSource(backend, model.url);
        },
      }));
      const { page } = run;
      const box = page.getByRole("textbox", { name: "消息" });
      await expect.poll(() => box.isEnabled(), { timeout: 30_000 }).toBe(true);
      await box.fill("show me the pictures");
      await box.press("Enter");

      const log = page.getByRole("log", { name: "对话内容" });
      await expect.poll(() => log.getByText("The end.").count(), { timeout: 60_000 }).toBe(1);
      const dot = log.getByRole("img", { name: "magenta dot" });
      const cover = log.getByRole("img", { name: "the cover" });
      await expect.poll(() => dot.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(32);
      await expect.poll(() => cover.evaluate((img: HTMLImageElement) => img.complete && img.naturalWidth), { timeout: 30_000 }).toBe(40);
      expect(await middleColour(page, "magenta dot")).toEqual(magenta);
      expect(await middleColour(page, "the cover")).toEqual(teal);

      // The remote and vector pictures are placeholders: no image, no base64 wall.
      expect(await log.locator("img").count()).toBe(2);
      const text = (await log.textContent()) ?? "";
      expect(text).toContain(remoteUrl);
      expect(text).toContain("data:image/svg+xml;base64…");
      expect(text).toContain("图片太大");
      expect(text).not.toContain("AAAAAAAAAAAAAAAA");
      expect(text).not.toContain(dataPng.slice(22, 60));
      await run.screenshot("chat-pictures");
      expect(remoteRequests).toEqual([]);
    } finally {
      await new Promise((resolve) => remote.close(resolve));
    }
  });
});
