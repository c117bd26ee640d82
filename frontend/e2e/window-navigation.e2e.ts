// The real window keeps to the app: a page's own attempt to go to the web sends no
// request and opens nothing, and the asset scheme shows workspace images but none of
// the program's own folder, where the store and the listener's secret live.
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { createTempHome } from "./harness/backend";
import { css, openWindow, windowPrerequisites, type WindowRun } from "./harness/webdriver";

const missing = windowPrerequisites();
if (missing) console.log(`the window navigation test is skipped: ${missing}`);

// A 1×1 PNG.
const kPixel = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
  "base64",
);

let win: WindowRun | undefined;
let server: http.Server | undefined;
afterEach(async () => {
  await win?.close();
  win = undefined;
  await new Promise<void>((done) => (server ? server.close(() => done()) : done()));
  server = undefined;
});

describe.skipIf(missing !== undefined)("the desktop window's boundaries", () => {
  it("refuses a page's navigation to the web before it is sent and serves nothing of the program's folder", async () => {
    const asked: string[] = [];
    server = http.createServer((request, response) => {
      asked.push(request.url ?? "");
      response.end("collected");
    });
    await new Promise<void>((done) => server!.listen(0, "127.0.0.1", done));
    const port = (server.address() as AddressInfo).port;

    const home = createTempHome();
    const own = path.join(home.env.XDG_CONFIG_HOME, "Vantor");
    fs.mkdirSync(own, { recursive: true });
    fs.writeFileSync(path.join(own, "planted.png"), kPixel);
    fs.mkdirSync(path.join(home.home, ".vantor"), { recursive: true });
    fs.writeFileSync(path.join(home.home, ".vantor", "shown.png"), kPixel);
    win = await openWindow({ home });
    const { session } = win;
    const version = await session.find(css("#version"));
    await session.waitFor(async () => (await session.text(version)).includes("2.2.0"), 60_000, "the version text");

    // A script of the page (model output the page shows would be one) sends the window
    // away, by assignment and by a link it clicks itself.
    await session.execute(`location.href = "http://127.0.0.1:${port}/collect?by=location"; return true;`);
    await session.execute(
      `const link = document.createElement("a"); link.href = "http://127.0.0.1:${port}/collect?by=link";` +
        `document.body.append(link); link.click(); link.remove(); return true;`,
    );
    await new Promise((done) => setTimeout(done, 1500));
    expect(asked).toEqual([]);
    expect(await session.url()).toMatch(/^vantor:\/\/app\/index\.html/);
    expect(await session.text(await session.find(css("#version")))).toContain("2.2.0");

    // Images through the asset scheme: the workspace's loads, the program folder's not.
    const load = (file: string) =>
      session.execute<string>(
        `return new Promise((done) => { const image = new Image(); image.onload = () => done("loaded");` +
          `image.onerror = () => done("refused"); image.src = "vantor-asset://asset/" + encodeURIComponent(arguments[0]); });`,
        [file],
      );
    expect(await load(path.join(home.home, ".vantor", "shown.png"))).toBe("loaded");
    expect(await load(path.join(own, "planted.png"))).toBe("refused");
    await session.screenshot("window-navigation-refused");
    await win.close();
    win = undefined;
    home.remove();
  });
});
