// The real desktop window, driven through WebKitWebDriver under a virtual display.
// vantor-desktop allows automation only when started with --automation, which the
// session's capabilities pass; WebKitWebDriver starts it, with the environment it was
// itself given (a throw-away home and the virtual display).
//
//   const problem = windowPrerequisites();           // a reason to skip, or undefined
//   const win = await openWindow();
//   const version = await win.session.waitFor(() => win.session.findOne(css("#version")));
//   expect(await win.session.text(version)).toContain("2.2.0");
//   await win.session.click(await win.session.findByRole("button", "对话"));
//   await win.session.screenshot("window-start");  // frontend/test-results/window-start.png
//   await win.close();
//
// Plain W3C WebDriver over fetch: find elements (CSS or XPath; by role and accessible
// name, by label, by text), click, send keys, read text and attributes, run a script,
// take screenshots.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { createTempHome, type TempHome } from "./backend";
import { desktopBinary, onPath, resultsDir, safeName } from "./paths";

const elementKey = "element-6066-11e4-a52e-4f735466cecf";

export type Locator = { using: "css selector" | "xpath"; value: string };
export const css = (value: string): Locator => ({ using: "css selector", value });
export const xpath = (value: string): Locator => ({ using: "xpath", value });

// A text as an XPath string literal, whatever quotes it holds.
export function xpathLiteral(text: string): string {
  if (!text.includes('"')) return `"${text}"`;
  if (!text.includes("'")) return `'${text}'`;
  return `concat(${text.split('"').map((part) => `"${part}"`).join(`, '"', `)})`;
}

// Elements whose accessible name is `name`: an aria-label, a title, or their own text.
function named(name: string): string {
  const literal = xpathLiteral(name);
  return `(@aria-label=${literal} or @title=${literal} or normalize-space(.)=${literal})`;
}

const implicitRoles: Record<string, string[]> = {
  button: ["button", "input[@type='button']", "input[@type='submit']"],
  link: ["a[@href]"],
  textbox: ["input[not(@type) or @type='text' or @type='search' or @type='email' or @type='url']", "textarea"],
  checkbox: ["input[@type='checkbox']"],
  radio: ["input[@type='radio']"],
  combobox: ["select"],
  heading: ["h1", "h2", "h3", "h4", "h5", "h6"],
  list: ["ul", "ol"],
  listitem: ["li"],
  dialog: ["dialog"],
  navigation: ["nav"],
  main: ["main"],
};

// Elements of `role` (its HTML element or an explicit role attribute), optionally
// with the accessible name `name`.
export function byRole(role: string, name?: string): Locator {
  const kinds = [...(implicitRoles[role] ?? []).map((tag) => `//${tag}`), `//*[@role=${xpathLiteral(role)}]`];
  return xpath(kinds.map((kind) => (name === undefined ? kind : `${kind}[${named(name)}]`)).join(" | "));
}

export const byLabel = (label: string): Locator => xpath(`//*[@aria-label=${xpathLiteral(label)}]`);
export const byText = (text: string): Locator => xpath(`//*[normalize-space(text())=${xpathLiteral(text)}]`);

// The language of the window's system where a test names none, the same for every run
// whatever the machine's own.
export const kPinnedLang = "zh_CN.UTF-8";

// What the window test needs that may be missing on this machine; undefined when all
// is there.
export function windowPrerequisites(): string | undefined {
  if (!fs.existsSync(webDriverBinary())) return `WebKitWebDriver not found at ${webDriverBinary()} (Debian package webkit2gtk-driver; run scripts/setup)`;
  if (!fs.existsSync(desktopBinary())) return `vantor-desktop not found at ${desktopBinary()} (a build with WebKitGTK; run scripts/build)`;
  if (!onPath("Xvfb")) return "Xvfb not found on PATH (Debian package xvfb; run scripts/setup)";
  return undefined;
}

function webDriverBinary(): string {
  return process.env.WEBKIT_WEBDRIVER_PATH || onPath("WebKitWebDriver") || "/usr/bin/WebKitWebDriver";
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

export interface VirtualDisplay {
  display: string;
  close(): Promise<void>;
}

async function stopChild(child: ChildProcess, graceMs = 5_000): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill("SIGTERM");
  const timer = setTimeout(() => child.kill("SIGKILL"), graceMs);
  await exited;
  clearTimeout(timer);
}

// Xvfb on a display number it picks itself (-displayfd), so parallel runs never collide.
export async function startXvfb(size = "1280x800x24"): Promise<VirtualDisplay> {
  const child = spawn(onPath("Xvfb") ?? "Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp", "-noreset"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let errors = "";
  child.stderr!.on("data", (chunk: Buffer) => (errors += chunk.toString()));
  const number = await new Promise<string>((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`Xvfb gave no display within 60 s: ${errors}`)), 60_000);
    (child.stdio[3] as NodeJS.ReadableStream).on("data", (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes("\n")) {
        clearTimeout(timer);
        resolve(text.trim());
      }
    });
    child.once("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb ended (${code}): ${errors}`));
    });
  });
  return { display: `:${number}`, close: () => stopChild(child) };
}

// A port on 127.0.0.1 that nothing listened on a moment ago.
export function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address() as net.AddressInfo;
      server.close(() => resolve(port));
    });
  });
}

// The processes `pid` started, read from /proc.
function childrenOf(pid: number): number[] {
  try {
    return fs
      .readdirSync(`/proc/${pid}/task`)
      .flatMap((task) => fs.readFileSync(`/proc/${pid}/task/${task}/children`, "utf8").trim().split(/\s+/))
      .filter(Boolean)
      .map(Number);
  } catch {
    return [];
  }
}

export class WebDriverError extends Error {
  constructor(
    readonly error: string,
    message: string,
  ) {
    super(`${error}: ${message}`);
  }
}

export interface WindowRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export class WebDriverSession {
  constructor(
    readonly base: string,
    readonly id: string,
  ) {}

  static async create(base: string, capabilities: Record<string, unknown>): Promise<WebDriverSession> {
    const value = (await call(base, "POST", "/session", { capabilities: { alwaysMatch: capabilities } })) as { sessionId: string };
    return new WebDriverSession(base, value.sessionId);
  }

  private run(method: string, route: string, body?: unknown): Promise<unknown> {
    return call(this.base, method, `/session/${this.id}${route}`, body);
  }

  async findOne(locator: Locator): Promise<string> {
    const value = (await this.run("POST", "/element", locator)) as Record<string, string>;
    return value[elementKey]!;
  }

  async findAll(locator: Locator): Promise<string[]> {
    const value = (await this.run("POST", "/elements", locator)) as Record<string, string>[];
    return value.map((element) => element[elementKey]!);
  }

  // The first match, waited for (the page renders after it loads).
  find(locator: Locator, timeoutMs = 30_000): Promise<string> {
    return this.waitFor(() => this.findOne(locator), timeoutMs, `${locator.using} ${locator.value}`);
  }

  findByRole(role: string, name?: string, timeoutMs?: number): Promise<string> {
    return this.find(byRole(role, name), timeoutMs);
  }

  findByLabel(label: string, timeoutMs?: number): Promise<string> {
    return this.find(byLabel(label), timeoutMs);
  }

  findByText(text: string, timeoutMs?: number): Promise<string> {
    return this.find(byText(text), timeoutMs);
  }

  // Retries `attempt` until it answers something other than undefined/false without
  // throwing, or the time is up.
  async waitFor<T>(attempt: () => Promise<T | undefined | false>, timeoutMs = 30_000, what = "a condition"): Promise<T> {
    const deadline = Date.now() + timeoutMs;
    let last: unknown;
    for (;;) {
      try {
        const value = await attempt();
        if (value !== undefined && value !== false) return value as T;
      } catch (error) {
        last = error;
      }
      if (Date.now() > deadline) throw new Error(`waited ${timeoutMs} ms for ${what}${last ? `: ${String(last)}` : ""}`);
      await sleep(200);
    }
  }

  // The element that has the keyboard's focus.
  async activeElement(): Promise<string> {
    const value = (await this.run("GET", "/element/active")) as Record<string, string>;
    return value[elementKey]!;
  }

  // Types into whatever has the focus, as a user at the keyboard does.
  async typeKeys(text: string): Promise<void> {
    await this.sendKeys(await this.activeElement(), text);
  }

  async click(element: string): Promise<void> {
    await this.run("POST", `/element/${element}/click`, {});
  }

  async sendKeys(element: string, text: string): Promise<void> {
    await this.run("POST", `/element/${element}/value`, { text });
  }

  async clear(element: string): Promise<void> {
    await this.run("POST", `/element/${element}/clear`, {});
  }

  async text(element: string): Promise<string> {
    return (await this.run("GET", `/element/${element}/text`)) as string;
  }

  async attribute(element: string, name: string): Promise<string | null> {
    return (await this.run("GET", `/element/${element}/attribute/${encodeURIComponent(name)}`)) as string | null;
  }

  async property(element: string, name: string): Promise<unknown> {
    return this.run("GET", `/element/${element}/property/${encodeURIComponent(name)}`);
  }

  async url(): Promise<string> {
    return (await this.run("GET", "/url")) as string;
  }

  async title(): Promise<string> {
    return (await this.run("GET", "/title")) as string;
  }

  // Runs `script` (a function body; `arguments` holds `args`) in the page.
  async execute<T = unknown>(script: string, args: unknown[] = []): Promise<T> {
    return (await this.run("POST", "/execute/sync", { script, args })) as T;
  }

  async windowRect(): Promise<WindowRect> {
    return (await this.run("GET", "/window/rect")) as WindowRect;
  }

  // Moves and resizes the window as a user's drag would.
  async setWindowRect(rect: Partial<WindowRect>): Promise<WindowRect> {
    return (await this.run("POST", "/window/rect", rect)) as WindowRect;
  }

  async screenshot(name: string): Promise<string> {
    // The window's snapshot is its last painted frame, which may be older than the page
    // a test has just checked: two animation frames let the page paint what it holds.
    // The snapshot is taken after the window's next presentation, and a window that paints
    // without compositing presents only what changed: on a still page it would wait for
    // ever. So while it waits the page moves a speck that draws nothing, every frame.
    await this.run("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        const speck = document.createElement("div");
        speck.id = "__vantor_screenshot_speck";
        speck.setAttribute("aria-hidden", "true");
        speck.style.cssText = "position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0";
        document.documentElement.append(speck);
        let step = 0;
        const move = () => {
          if (!speck.isConnected) return;
          speck.style.transform = "translateX(" + (++step % 2) + "px)";
          requestAnimationFrame(move);
        };
        requestAnimationFrame(() => requestAnimationFrame(() => { move(); done(true); }));`,
      args: [],
    }).catch(() => undefined);
    let data: string;
    try {
      data = (await this.run("GET", "/screenshot")) as string;
    } finally {
      await this.execute("document.getElementById('__vantor_screenshot_speck')?.remove();").catch(() => undefined);
    }
    fs.mkdirSync(resultsDir, { recursive: true });
    const file = path.join(resultsDir, `${safeName(name)}.png`);
    fs.writeFileSync(file, Buffer.from(data, "base64"));
    console.log(`screenshot: ${file}`);
    return file;
  }

  async close(): Promise<void> {
    await this.run("DELETE", "").catch(() => {});
  }
}

async function call(base: string, method: string, route: string, body?: unknown): Promise<unknown> {
  const response = await fetch(`${base}${route}`, {
    method,
    headers: body === undefined ? undefined : { "content-type": "application/json; charset=utf-8" },
    body: body === undefined ? undefined : JSON.stringify(body),
    signal: AbortSignal.timeout(120_000),
  });
  const text = await response.text();
  let answer: { value?: unknown };
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError("bad answer", `${method} ${route}: HTTP ${response.status} ${text.slice(0, 500)}`);
  }
  const value = answer.value as { error?: string; message?: string } | undefined;
  if (!response.ok || (value && typeof value === "object" && typeof value.error === "string")) {
    throw new WebDriverError(value?.error ?? `HTTP ${response.status}`, `${method} ${route}: ${value?.message ?? text.slice(0, 500)}`);
  }
  return answer.value;
}

export interface WindowRun {
  session: WebDriverSession;
  home: TempHome;
  display: string;
  // What WebKitWebDriver and the program wrote on their standard error.
  log(): string;
  close(): Promise<void>;
  // Ends the program with SIGKILL, as a crash would, then closes the rest.
  crash(): Promise<void>;
  // After the program started itself again (a restart into restored data: the same
  // process, a new window), drives the new window: a second WebKitWebDriver attaches to
  // it through the inspector address the first gave the program, and `session` becomes
  // that one. Waits for `waitFor` (default "#version"; null for nothing) in the new window.
  reattach(waitFor?: string | null): Promise<WebDriverSession>;
}

export interface OpenWindowOptions {
  home?: TempHome;
  // Added to the window's environment. The system's language is Chinese (LANG
  // "zh_CN.UTF-8", which the page follows until the user picks one) unless this names
  // another through LANG, LC_ALL, LC_MESSAGES or LANGUAGE.
  env?: Record<string, string>;
  // Waited for before the window is handed over (default "#version"); null for none.
  waitFor?: string | null;
  // The virtual screen's size, "1920x1080" (default 1280x800).
  screen?: string;
}

// Starts a virtual display, WebKitWebDriver and a session on vantor-desktop --automation
// in a throw-away home. Throws where a prerequisite is missing (see windowPrerequisites).
export async function openWindow(options: OpenWindowOptions = {}): Promise<WindowRun> {
  const missing = windowPrerequisites();
  if (missing) throw new Error(missing);
  const home = options.home ?? createTempHome();
  const ownHome = !options.home;
  const display = await startXvfb(options.screen ? `${options.screen}x24` : undefined);
  let driver: ChildProcess | undefined;
  let attached: ChildProcess | undefined;
  let session: WebDriverSession | undefined;
  const logFile = path.join(home.root, "window.stderr.log");
  const log = () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, "utf8").slice(-8000) : "");
  const close = async () => {
    await session?.close();
    if (attached) await stopChild(attached);
    if (driver?.pid) {
      // The program is the driver's child; it must not outlive the test.
      const programs = childrenOf(driver.pid);
      await stopChild(driver);
      for (const pid of programs) {
        try {
          process.kill(pid, "SIGKILL");
        } catch {
          // already gone
        }
      }
    }
    await display.close();
    if (ownHome) home.remove();
  };
  const crash = async () => {
    for (const pid of driver?.pid ? childrenOf(driver.pid) : []) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // already gone
      }
    }
    await close();
  };
  const env = {
    PATH: process.env.PATH ?? "/usr/bin:/bin",
    LANG: kPinnedLang,
    ...home.env,
    ...options.env,
    DISPLAY: display.display,
    // No accessibility bus runs under the virtual display.
    NO_AT_BRIDGE: "1",
  };
  // A WebKitWebDriver on a free port, answering; `extra` are more of its arguments.
  const startDriver = async (extra: string[] = []): Promise<{ child: ChildProcess; base: string }> => {
    const port = await freePort();
    const out = fs.openSync(logFile, "a");
    const child = spawn(webDriverBinary(), [`--port=${port}`, "--host=127.0.0.1", ...extra], {
      cwd: home.home,
      env,
      stdio: ["ignore", out, out],
    });
    fs.closeSync(out);
    const base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 60_000;
    for (;;) {
      try {
        const status = (await call(base, "GET", "/status")) as { ready?: boolean };
        if (status.ready !== false) break;
      } catch (error) {
        if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer: ${String(error)}\n${log()}`);
      }
      await sleep(200);
    }
    return { child, base };
  };
  try {
    const started = await startDriver();
    driver = started.child;
    session = await WebDriverSession.create(started.base, {
      "webkitgtk:browserOptions": { binary: desktopBinary(), args: ["--automation"] },
    });
    const waitFor = options.waitFor === undefined ? "#version" : options.waitFor;
    if (waitFor) await session.find(css(waitFor), 60_000);
    const run: WindowRun = {
      session,
      home,
      display: display.display,
      log,
      close,
      crash,
      reattach: async (waitForAgain: string | null = "#version") => {
        const program = driver?.pid ? childrenOf(driver.pid)[0] : undefined;
        if (program === undefined) throw new Error(`the program is gone\n${log()}`);
        const inspector = fs
          .readFileSync(`/proc/${program}/environ`, "utf8")
          .split("\0")
          .find((entry) => entry.startsWith("WEBKIT_INSPECTOR_SERVER="))
          ?.slice("WEBKIT_INSPECTOR_SERVER=".length);
        if (!inspector) throw new Error("the program was given no inspector address");
        if (attached) await stopChild(attached);
        const again = await startDriver([`--target=${inspector}`]);
        attached = again.child;
        // The new window's inspector listens once its start is over.
        session = await run.session.waitFor(() => WebDriverSession.create(again.base, {}), 120_000, "the restarted window");
        run.session = session;
        if (waitForAgain) await session.find(css(waitForAgain), 60_000);
        return session;
      },
    };
    return run;
  } catch (error) {
    const text = log();
    await close().catch(() => {});
    throw new Error(`${String(error)}\n${text}`);
  }
}

// Opens an area from the window's navigation and waits for its heading.
export async function openArea(session: WebDriverSession, name: string): Promise<void> {
  await session.click(await session.find(xpath(`//nav//a[normalize-space(.)=${xpathLiteral(name)}]`), 60_000));
  await session.find(xpath(`//h1[normalize-space(.)=${xpathLiteral(name)}]`));
}

// Chooses the theme in the settings, as a user does, and waits until the page wears it.
export async function chooseTheme(session: WebDriverSession, theme: "light" | "dark"): Promise<void> {
  await openArea(session, "设置");
  await session.click(await session.find(xpath(`//label[normalize-space(.)="主题"]/following-sibling::select/option[@value="${theme}"]`)));
  await session.waitFor(async () => (await session.execute<string | null>("return document.documentElement.dataset.theme ?? null")) === theme, 30_000, `the ${theme} theme`);
}
