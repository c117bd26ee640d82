// Pictures in a model's answer in the real desktop window (vantor-desktop --automation
// under a virtual display, driven through WebKitWebDriver): a base64 PNG and a picture the
// turn left in the workspace are drawn, read back from the window's own screenshot, and a
// remote picture is never fetched.
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { configureStubSource, createTempHome, startBackend, startModelStub, windowSuite, type ModelStub } from "./harness";
import { readPng, solidPng, type Rgb } from "./harness/png";
import { css, openWindow, xpath } from "./harness/webdriver";

const { missing, held } = windowSuite("the real-window answer picture test");

let model: ModelStub | undefined;
let remote: http.Server | undefined;
afterEach(async () => {
  await model?.close();
  if (remote) await new Promise((resolve) => remote!.close(resolve));
  model = undefined;
  remote = undefined;
});

const magenta: Rgb = [224, 33, 138];
const teal: Rgb = [20, 160, 150];
const kEnter = "\uE007";

describe.skipIf(missing !== undefined)("pictures in an answer in the window", () => {
  it("draws a data PNG and a picture the turn made, and never fetches a remote one", async () => {
    const remoteRequests: string[] = [];
    remote = http.createServer((request, response) => {
      remoteRequests.push(request.url ?? "");
      response.writeHead(200, { "content-type": "image/png" }).end(solidPng(8, 8, teal));
    });
    await new Promise<void>((resolve) => remote!.listen(0, "127.0.0.1", resolve));
    const remoteUrl = `http://127.0.0.1:${(remote.address() as AddressInfo).port}/cat.png`;

    model = await startModelStub();
    model.fallback = { text: '{"title":"窗口图片"}' };
    const home = (held.home = createTempHome());
    const workspace = path.join(home.home, "Vantor");
    const made = path.join(workspace, "generated", "cover.png");
    fs.mkdirSync(path.dirname(made), { recursive: true });
    fs.writeFileSync(made, solidPng(48, 36, teal));
    model.script({
      text: [
        `Dot: ![magenta dot](data:image/png;base64,${solidPng(48, 36, magenta).toString("base64")})\n\n`,
        `Cover: ![the cover](${made})\n\n`,
        `Remote: ![remote cat](${remoteUrl})\n\n`,
        "窗口图片完毕。\n",
      ],
    });
    const setup = await startBackend({ home });
    await setup.invoke("db:save-settings", { workspace_dir: workspace });
    await configureStubSource(setup, model.url);
    await setup.stop();

    const win = (held.win = await openWindow({ home, waitFor: null }));
    const { session } = win;
    try {
      await session.click(await session.find(xpath('//nav//a[normalize-space(.)="对话"]'), 60_000));
      await session.click(await session.find(css("textarea"), 30_000));
      await session.typeKeys(`给我看图片${kEnter}`);
      await session.findByText("窗口图片完毕。", 60_000);
      for (const [alt, width] of [["magenta dot", 48], ["the cover", 48]] as const) {
        const picture = await session.find(css(`[role="log"] img[alt="${alt}"]`), 30_000);
        await session.waitFor(async () => (await session.property(picture, "naturalWidth")) === width, 30_000, `${alt} loaded`);
      }
    } catch (error) {
      await session.screenshot("window-answer-pictures-failed").catch(() => "");
      throw new Error(`${String(error)}\n${win.log()}`);
    }

    // What the window drew at each picture's middle is that picture's colour.
    const middles = await session.execute<number[][]>(
      `return ["magenta dot", "the cover"].map((alt) => {
         const r = document.querySelector('[role="log"] img[alt="' + alt + '"]').getBoundingClientRect();
         return [r.left + r.width / 2, r.top + r.height / 2, devicePixelRatio];
       });`,
    );
    const shot = readPng(await session.screenshot("window-answer-pictures"));
    for (const [[x, y, ratio], colour] of [
      [middles[0]!, magenta],
      [middles[1]!, teal],
    ] as const) {
      const drawn = shot.pixel(Math.round(x! * ratio!), Math.round(y! * ratio!));
      expect(drawn.map((value, i) => Math.abs(value - colour[i]!)).every((off) => off <= 8), `drawn ${drawn.join(",")}`).toBe(true);
    }
    expect(await session.execute<number>('return document.querySelectorAll("[role=log] img").length;')).toBe(2);
    expect(remoteRequests).toEqual([]);
  });
});
