// A world to back up (a workspace with manuscripts, one of them large) and the servers a
// backup goes to on loopback: WebDAV through `rclone serve webdav`, reached by restic's
// rclone backend as the back end uses it.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import type { Page } from "playwright-core";
import type { AppRun } from "./app";
import type { HeadlessBackend, TempHome } from "./backend";
import { seedWorkspace } from "./manuscripts-files";
import { vantorBinary } from "./paths";
import { solidPng } from "./png";
import { css, freePort, xpath, xpathLiteral, type Locator, type WebDriverSession, type WindowRun } from "./webdriver";

export const kBigManuscript = "长稿.md";

// Text that does not compress or repeat, so what a backup adds is plain to see.
function unrepeatedText(bytes: number): string {
  return crypto.randomBytes(Math.ceil(bytes / 2)).toString("hex").slice(0, bytes);
}

// The workspace folder, with three manuscripts (one of about `bigBytes`).
export async function seedBackupWorld(backend: HeadlessBackend, home: TempHome, bigBytes = 4 << 20): Promise<string> {
  return seedWorkspace(backend, home, {
    manuscripts: [
      { name: "第一篇.md", content: "# 第一篇\n\n春天的稿子。\n" },
      { name: "第二篇.md", content: "# 第二篇\n\n夏天的稿子。\n" },
      { name: kBigManuscript, content: `# 长稿\n\n${unrepeatedText(bigBytes)}\n` },
    ],
  });
}

// Edits one manuscript as the editor saves it: the whole file written again.
export function editManuscript(workspace: string, name = "第一篇.md"): void {
  const file = fs.readdirSync(workspace, { recursive: true, encoding: "utf8" }).find((entry) => path.basename(entry) === name);
  if (!file) throw new Error(`no manuscript ${name} under ${workspace}`);
  const full = path.join(workspace, file);
  fs.writeFileSync(full, `${fs.readFileSync(full, "utf8")}\n改过的一段。\n`);
}

export interface DavServer {
  url: string;
  user: string;
  pass: string;
  folder: string;
  close(): Promise<void>;
}

function reachable(port: number): Promise<boolean> {
  return new Promise((resolve) => {
    const socket = net.connect(port, "127.0.0.1", () => {
      socket.end();
      resolve(true);
    });
    socket.on("error", () => resolve(false));
  });
}

export async function startDav(folder: string): Promise<DavServer> {
  fs.mkdirSync(folder, { recursive: true });
  const port = await freePort();
  const user = "creator";
  const pass = "dav-secret-4417";
  const child: ChildProcess = spawn(
    "rclone",
    ["serve", "webdav", "--addr", `127.0.0.1:${port}`, "--user", user, "--pass", pass, folder],
    { stdio: "ignore" },
  );
  const deadline = Date.now() + 60_000;
  while (!(await reachable(port))) {
    if (child.exitCode !== null || Date.now() > deadline) throw new Error("rclone serve webdav did not start");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    url: `http://127.0.0.1:${port}/`,
    user,
    pass,
    folder,
    close: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null) return resolve();
        child.once("exit", () => resolve());
        child.kill("SIGTERM");
      }),
  };
}

// A pack file of a repository with a few bytes changed, as a failing disk leaves it.
export function damageRepository(repository: string): void {
  const data = path.join(repository, "data");
  const packs = fs
    .readdirSync(data, { recursive: true, encoding: "utf8" })
    .map((entry) => path.join(data, entry))
    .filter((file) => fs.statSync(file).isFile())
    .sort((a, b) => fs.statSync(b).size - fs.statSync(a).size);
  const pack = packs[0];
  if (!pack) throw new Error(`no pack in ${data}`);
  const bytes = fs.readFileSync(pack);
  for (let at = 100; at < Math.min(bytes.length, 4000); at += 97) bytes[at] = bytes[at]! ^ 0xff;
  fs.chmodSync(pack, 0o644);
  fs.writeFileSync(pack, bytes);
}

// A repository in `repository` made and saved as the backup target, and one backup taken.
export async function backedUp(backend: HeadlessBackend, repository: string, password = "仓库密码 correct horse"): Promise<void> {
  await backend.invoke("backup:save-settings", { target: { kind: "folder", location: repository }, password });
  await backend.invoke("backup:test-target", {});
  const finished = backend.waitForEvent("backup:finished", () => true, 120_000);
  await backend.invoke("backup:run-now", {});
  const outcome = (await finished) as { ok: boolean; error?: string };
  if (!outcome.ok) throw new Error(`the backup failed: ${outcome.error}`);
}

// Everything a whole restore or a move must bring back, one or more of each kind: chats,
// memories, manuscripts, media items and Kestrix tasks, made through the back end's own
// channels (the media as the catalogue lists them, with their files).
export async function seedCreatorWorld(backend: HeadlessBackend, home: TempHome): Promise<string> {
  const workspace = await seedBackupWorld(backend, home, 64 << 10);
  for (const title of ["选题讨论", "脚本修改"]) await backend.invoke("chat:create-session", title);
  for (const content of ["喜欢短句", "每周三更新"]) await backend.invoke("memory:add", { content, type: "fact" });
  const media = path.join(workspace, "media");
  fs.mkdirSync(path.join(media, "imports"), { recursive: true });
  const at = new Date("2026-06-01T00:00:00Z").toISOString();
  const assets = [
    { id: "media-cover", title: "封面图", color: [200, 80, 40] as [number, number, number] },
    { id: "media-poster", title: "海报", color: [40, 120, 200] as [number, number, number] },
  ].map(({ id, title, color }) => {
    fs.writeFileSync(path.join(media, "imports", `${id}.png`), solidPng(96, 64, color));
    return { id, source: "imported", title, mimeType: "image/png", relativePath: `imports/${id}.png`, createdAt: at, updatedAt: at, exists: true };
  });
  fs.writeFileSync(path.join(media, "catalog.json"), JSON.stringify({ assets, version: 1 }));
  for (const name of ["晨间巡检", "周报整理"]) {
    await backend.invoke("kestrix:runner-add-scheduled", { name, prompt: `${name}：写一篇小红书笔记`, enabled: true, mode: "interval", intervalMinutes: 600 });
  }
  return workspace;
}

// The world as its screens list it, each list sorted: what a creator sees of each kind.
export interface ListedWorld {
  chats: string[];
  memories: string[];
  manuscripts: string[];
  media: string[];
  kestrixTasks: string[];
}

// Where each kind is listed, and how its entries are named there (in either language).
// A narrow window folds the chats behind their toggle (`opener`), which a user opens.
const kListings: Array<{ kind: keyof ListedWorld; route: string; entries: string; attribute?: string; opener?: string }> = [
  { kind: "chats", route: "#/chat", entries: ".session-title", opener: '.chat-sessions-toggle[aria-expanded="false"]' },
  { kind: "memories", route: "#/agents?group=memory", entries: ".agents-memory__content" },
  { kind: "manuscripts", route: "#/manuscripts", entries: ".ms-tree__row[data-path]", attribute: "data-path" },
  { kind: "media", route: "#/media", entries: ".gallery-tile__name" },
  { kind: "kestrixTasks", route: "#/kestrix", entries: ".k-item-head strong" },
];

// How many of each kind the seeded world holds.
export const kSeededCounts: Record<keyof ListedWorld, number> = { chats: 2, memories: 2, manuscripts: 3, media: 2, kestrixTasks: 2 };

export const countsOf = (world: ListedWorld) =>
  Object.fromEntries(Object.entries(world).map(([kind, names]) => [kind, names.length])) as Record<keyof ListedWorld, number>;

// The entries of one list once the screen shows as many as `count` (a list loads after
// its screen), or what it shows after a long while, for the comparison to tell.
async function readEntries(read: () => Promise<string[]>, count: number): Promise<string[]> {
  const until = Date.now() + 60_000;
  for (;;) {
    const now = (await read()).sort();
    if (now.length === count || Date.now() > until) return now;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

// Each screen opened in the page as the address names it, its list read as shown.
export async function listedInPage(page: Page, url: string, counts: Record<keyof ListedWorld, number>): Promise<ListedWorld> {
  const world = {} as ListedWorld;
  for (const { kind, route, entries, attribute, opener } of kListings) {
    await page.goto(`${url}/${route}`, { waitUntil: "load" });
    if (opener) {
      const folded = page.locator(opener);
      await page.locator(`${entries}, ${opener}`).first().waitFor({ timeout: 60_000 });
      if (await folded.isVisible()) await folded.click();
    }
    world[kind] = await readEntries(
      () => page.locator(entries).evaluateAll((nodes, name) => nodes.map((node) => (name ? node.getAttribute(name) ?? "" : node.textContent ?? "").trim()), attribute),
      counts[kind],
    );
  }
  return world;
}

async function displayed(session: WebDriverSession, locator: Locator): Promise<string | undefined> {
  const [found] = await session.findAll(locator);
  return found && ((await session.property(found, "offsetWidth")) as number) > 0 ? found : undefined;
}

// Clicks a link of the navigation by its name once the page shows it; a narrow window
// folds the main navigation behind its menu button, which is opened first.
export async function clickNavLink(session: WebDriverSession, name: string): Promise<void> {
  const link = xpath(`//nav//a[normalize-space(.)=${xpathLiteral(name)}]`);
  const menu = css('header button[aria-label="导航"], header button[aria-label="Navigation"]');
  const first = await session.waitFor(async () => (await displayed(session, link)) ?? (await displayed(session, menu)), 60_000, `the link to ${name}`);
  if (!(await displayed(session, link))) await session.click(first);
  await session.click(await session.waitFor(() => displayed(session, link), 30_000, `the link to ${name}`));
}

// A group of 设置 opened as a user goes there: the area from the navigation, then the
// group from the area's own list once the area shows it. That list is in the screen and
// never folds behind the menu button; opening the menu while the area still loads would
// lay the navigation over it.
export async function openSettingsGroup(session: WebDriverSession, group: string, settings = "设置"): Promise<void> {
  await clickNavLink(session, settings);
  const link = xpath(`//main//nav//a[normalize-space(.)=${xpathLiteral(group)}]`);
  await session.click(await session.waitFor(() => displayed(session, link), 60_000, `the group ${group}`));
}

// The navigation's names of the areas that list them, in Chinese and in English.
export const kAreaNames: Record<string, string> = { chat: "对话", agents: "智能体与工具", manuscripts: "稿件", media: "媒体", kestrix: "Kestrix" };
export const kEnglishAreaNames: Record<string, string> = { chat: "Chat", agents: "Agents & tools", manuscripts: "Manuscripts", media: "Media", kestrix: "Kestrix" };

// The same in the real window: each area opened from its navigation, as a user goes there.
export async function listedInWindow(
  session: WebDriverSession,
  areaNames: Record<string, string>,
  counts: Record<keyof ListedWorld, number>,
): Promise<ListedWorld> {
  const world = {} as ListedWorld;
  for (const { kind, route, entries, attribute, opener } of kListings) {
    const [area, query] = route.replace(/^#\//, "").split("?");
    await clickNavLink(session, areaNames[area!]!);
    if (query) await session.execute(`location.hash = ${JSON.stringify(route)}`);
    if (opener) {
      // The toggle tells whether the list is folded, not its rows: a folded list that
      // loads draws its first rows for a frame, out of sight, until it measures its hidden
      // pane and draws none, so rows seen then would leave the list folded for good.
      const found = await session.waitFor(
        async () => (await displayed(session, css(opener))) ?? ((await session.findAll(css(entries))).length > 0 ? "open" : undefined),
        60_000,
        `the ${kind} list or its toggle`,
      );
      if (found !== "open") await session.click(found);
    }
    world[kind] = await readEntries(
      () =>
        session.execute<string[]>(
          "return [...document.querySelectorAll(arguments[0])].map((node) => (arguments[1] ? node.getAttribute(arguments[1]) ?? '' : node.textContent ?? '').trim())",
          [entries, attribute ?? null],
        ),
      counts[kind],
    );
  }
  return world;
}

// Whether this machine lets a test give a program a mount namespace of its own.
export const ownMountsPossible = spawnSync("unshare", ["--user", "--map-root-user", "--mount", "true"]).status === 0;

// A wrapper that starts the program (given its arguments) in a mount namespace of its own
// where `folder` is a file system of one megabyte: a backup or an export there fills it,
// as a small or nearly full drive does, without touching the machine's own disks.
export function smallDiskProgram(root: string, folder: string): string {
  fs.mkdirSync(folder, { recursive: true });
  const script = path.join(root, "small-disk-vantor.sh");
  const word = (text: string) => `'${text.replace(/'/g, "'\\''")}'`;
  fs.writeFileSync(
    script,
    `#!/bin/sh\nexec unshare --user --map-root-user --mount --propagation private sh -c 'mount -t tmpfs -o size=1m tmpfs "$0" && exec "$@"' ${word(folder)} ${word(vantorBinary())} "$@"\n`,
    { mode: 0o755 },
  );
  return script;
}

// Clicks "立即重启" (or "Restart now") by `click`: the page covers itself while the program
// restarts, then loads afresh once the restarted program answers. Answers the cover's
// screenshot, or the reloaded page's when the restart was over before a look could catch
// the cover; that the cover showed is checked either way, by a note the page keeps in
// its session storage, which outlives the reload.
export async function restartedInto(run: AppRun, shot: string, click: () => Promise<void>): Promise<string> {
  const { page } = run;
  await page.evaluate(() => {
    // Gone with the page that asked for the restart.
    (window as { restartPending?: boolean }).restartPending = true;
    sessionStorage.removeItem("restartCoverSeen");
    new MutationObserver((_, observer) => {
      if (!document.querySelector("dialog.restart-cover[open]")) return;
      sessionStorage.setItem("restartCoverSeen", "yes");
      observer.disconnect();
    }).observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["open"] });
  });
  const started = Date.now();
  await click();
  await page.waitForFunction(
    () => document.querySelector("dialog.restart-cover[open]") !== null || !(window as { restartPending?: boolean }).restartPending,
    null,
    { timeout: 30_000, polling: "raf" },
  );
  const file = await run.screenshot(shot);
  await page.waitForFunction(() => !(window as { restartPending?: boolean }).restartPending && document.querySelector("#version") !== null, null, {
    timeout: 120_000,
    polling: 250,
  });
  console.log(`the page was back on the restarted program ${Date.now() - started} ms after the click`);
  if ((await page.evaluate(() => sessionStorage.getItem("restartCoverSeen"))) !== "yes") {
    throw new Error("the page did not cover itself while the program restarted");
  }
  return file;
}

// Whether a home's world has been switched for a restored or imported one: what it held
// before is kept beside it.
export function switchedWorld(home: TempHome): boolean {
  const config = path.join(home.home, ".config");
  return fs.existsSync(config) && fs.readdirSync(config).some((name) => name.startsWith("Vantor.before-restore-"));
}

// "立即重启" (or `button`) in the real window: the window covers itself and the program starts again
// into the restored or imported world, as a new program in the same process, which opens
// its own window on the same display and in the same language. The run follows it there
// (a second WebKitWebDriver attaches to the new window) and is handed back.
export async function restartedWindow(win: WindowRun, shot: string, options: { button?: string } = {}): Promise<WindowRun> {
  const { session, home } = win;
  const button = await session.findByRole("button", options.button ?? "立即重启");
  try {
    // The click's own answer may be lost with the window when the restart is quick.
    await session.click(button);
    await session.find(css("dialog.restart-cover[open]"), 5_000);
    console.log(`the window restarting: ${await session.screenshot(shot)}`);
  } catch (error) {
    // The program may have gone before the cover could be seen.
    console.log(`the window's cover was not seen before it restarted: ${String(error)}`);
  }
  await win.reattach(null);
  if (!switchedWorld(home)) throw new Error(`the window restarted without switching to the restored world\n${win.log()}`);
  return win;
}
