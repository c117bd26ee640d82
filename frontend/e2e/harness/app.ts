// The built page in headless Chromium, talking through the test bridge to a real
// `vantor --headless` in a throw-away home.
import fs from "node:fs";
import path from "node:path";
import { chromium, type Browser, type BrowserContext, type Page, type Request } from "playwright-core";
import { describeViolations, seriousViolations, type AxeViolation } from "./axe";
import { createTempHome, startBackend, type HeadlessBackend, type TempHome } from "./backend";
import { startBridgeServer, type BridgeServer } from "./bridge-server";
import { chromiumBinary, distDir, resultsDir, safeName } from "./paths";

export const kPinnedLocale = "zh-CN";

const chromiumArgs = [
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
  "--disable-quic",
  // The browser's language where a context names none (a test's second window too), the
  // same on every machine: the page follows it until the user picks one, and most tests
  // read the Chinese catalog's words.
  `--accept-lang=${kPinnedLocale}`,
];

// One browser per test worker, launched on first use; each app gets its own context, so
// storage never leaks from one test into the next.
let browserPromise: Promise<Browser> | undefined;

// The apps open now, and what is told of each as it closes, so a failed test can leave a
// record of what their pages showed, also where the test closes its app after itself.
export const openRuns = new Set<AppRun>();
let beforeClose: ((run: AppRun) => Promise<void>) | undefined;
export function whenAppCloses(hook: (run: AppRun) => Promise<void>): void {
  beforeClose = hook;
}

export function launchBrowser(): Promise<Browser> {
  if (!browserPromise) {
    // Playwright adds --no-sandbox itself (needed as root).
    browserPromise = chromium.launch({ executablePath: chromiumBinary(), args: chromiumArgs, timeout: 120_000 });
    browserPromise.catch(() => (browserPromise = undefined));
  }
  return browserPromise;
}

export async function closeBrowser(): Promise<void> {
  const pending = browserPromise;
  browserPromise = undefined;
  if (pending) await (await pending).close().catch(() => {});
}

export interface OpenAppOptions {
  // A home to reuse (its files stay when the app closes); a fresh one otherwise.
  home?: TempHome;
  // Added to the back end's environment.
  env?: Record<string, string>;
  // The program to start in place of the built one (a wrapper that runs it in a world of
  // its own), given the same arguments.
  binary?: string;
  // Run against the back end before the page loads (configure a source, seed files…).
  before?: (backend: HeadlessBackend, home: TempHome) => Promise<void>;
  // The address path the page opens on (default "/").
  path?: string;
  // Waited for after the load (default "#version"); null waits for nothing.
  waitFor?: string | null;
  // The window's size in screen pixels (default 1280×800).
  viewport?: { width: number; height: number };
  // The page's zoom (1.5 for 150 %): the page is laid out in the window's size divided by
  // it and drawn that much larger, as the browser's own zoom does.
  zoom?: number;
  // The browser's language, which the page follows until the user picks one
  // (`kPinnedLocale` unless a test names another).
  locale?: string;
  colorScheme?: "light" | "dark";
  // The bundle to serve (default: VANTOR_FRONTEND_DIST or frontend/dist).
  dist?: string;
}

export interface ProblemFilter {
  // Problems matching any of these are not reported (a test that provokes a 404 on
  // purpose, say).
  ignore?: RegExp[];
}

export interface AppRun {
  page: Page;
  context: BrowserContext;
  browser: Browser;
  server: BridgeServer;
  // The bridge's address, "http://127.0.0.1:<port>".
  url: string;
  home: TempHome;
  // The back end now serving the page (a new one after `restartBackend`).
  backend: HeadlessBackend;
  // What the page did wrong so far: console errors and uncaught exceptions (a refusal by
  // the content-security policy among them), requests that failed or answered 4xx/5xx,
  // and requests to anywhere but the bridge, which are blocked and never leave.
  consoleErrors: string[];
  failedRequests: string[];
  blockedRequests: string[];
  problems(filter?: ProblemFilter): string[];
  // Writes frontend/test-results/<name>.png, prints its path and answers it.
  screenshot(name: string, options?: { fullPage?: boolean }): Promise<string>;
  // Ends the back end (cleanly, or with SIGKILL like a crash) and starts a new one on
  // the same home; the page stays open and is not reloaded.
  restartBackend(options?: { kill?: boolean; env?: Record<string, string> }): Promise<HeadlessBackend>;
  // Reloads the page and waits as on opening.
  reload(): Promise<void>;
  // The serious and critical axe-core violations, and the same as readable lines.
  axe(selector?: string): Promise<AxeViolation[]>;
  describeAxe(violations: AxeViolation[]): string[];
  // Closes the page, the bridge and the back end; removes the home unless it was given.
  close(): Promise<void>;
}

function zoomed(size: { width: number; height: number }, zoom: number) {
  return { width: Math.round(size.width / zoom), height: Math.round(size.height / zoom) };
}

export async function openApp(options: OpenAppOptions = {}): Promise<AppRun> {
  const home = options.home ?? createTempHome();
  const ownHome = !options.home;
  let env = options.env ?? {};
  let backend = await startBackend({ home, env, binary: options.binary });
  const cleanups: (() => Promise<void>)[] = [];
  try {
    if (options.before) await options.before(backend, home);
    const server = await startBridgeServer({ dist: options.dist ?? distDir(), backend });
    cleanups.push(() => server.close());
    const browser = await launchBrowser();
    const context = await browser.newContext({
      viewport: zoomed(options.viewport ?? { width: 1280, height: 800 }, options.zoom ?? 1),
      deviceScaleFactor: options.zoom,
      locale: options.locale,
      colorScheme: options.colorScheme,
      serviceWorkers: "block",
    });
    cleanups.push(() => context.close().catch(() => {}));
    const consoleErrors: string[] = [];
    const failedRequests: string[] = [];
    // Going to a new document (a reload the test asks for, or one the page makes itself)
    // cuts the requests still under way in the old one, which is nothing the page did
    // wrong. So each request notes the document it was made in: navigations are counted
    // as each begins, and `committed` is the last one shown, to which a request made while
    // the next one loads still belongs.
    let navigations = 0;
    let committed = 0;
    const startedIn = new WeakMap<Request, number>();
    const blockedRequests: string[] = [];
    const origin = new URL(server.url).origin;
    await context.route("**/*", (route) => {
      const address = route.request().url();
      if (address.startsWith(`${origin}/`) || address === origin) return route.continue();
      blockedRequests.push(`${route.request().method()} ${address}`);
      return route.abort("blockedbyclient");
    });
    const page = await context.newPage();
    page.on("console", (message) => {
      if (message.type() === "error") consoleErrors.push(message.text());
    });
    page.on("pageerror", (error) => consoleErrors.push(`uncaught: ${error.message}`));
    page.on("request", (request) => {
      if (request.isNavigationRequest() && request.frame() === page.mainFrame()) navigations += 1;
      else startedIn.set(request, committed);
    });
    page.on("framenavigated", (frame) => {
      if (frame === page.mainFrame()) committed = navigations;
    });
    page.on("requestfailed", (request) => {
      const failure = request.failure()?.errorText ?? "failed";
      const address = request.url();
      // Blocked requests are listed apart; an event stream is cut on every reload, and so
      // is any other request the page still had under way when it went to a new document.
      if (failure.includes("ERR_BLOCKED_BY_CLIENT")) return;
      const cutByNewDocument = (startedIn.get(request) ?? navigations) < navigations;
      if ((cutByNewDocument || new URL(address).pathname === "/events") && failure.includes("ERR_ABORTED")) return;
      failedRequests.push(`${request.method()} ${address}: ${failure}`);
    });
    page.on("response", (response) => {
      if (response.status() >= 400) failedRequests.push(`${response.request().method()} ${response.url()}: HTTP ${response.status()}`);
    });

    const waitFor = options.waitFor === undefined ? "#version" : options.waitFor;
    const settle = async () => {
      if (waitFor) await page.waitForSelector(waitFor, { timeout: 60_000 });
    };
    await page.goto(`${server.url}${options.path ?? "/"}`, { waitUntil: "load", timeout: 60_000 });
    await settle();

    const run: AppRun = {
      page,
      context,
      browser,
      server,
      url: server.url,
      home,
      backend,
      consoleErrors,
      failedRequests,
      blockedRequests,
      problems(filter = {}) {
        const all = [
          ...consoleErrors.map((text) => `console: ${text}`),
          ...failedRequests.map((text) => `request: ${text}`),
          ...blockedRequests.map((text) => `blocked: ${text}`),
        ];
        return all.filter((text) => !(filter.ignore ?? []).some((pattern) => pattern.test(text)));
      },
      async screenshot(name, shot = {}) {
        fs.mkdirSync(resultsDir, { recursive: true });
        const file = path.join(resultsDir, `${safeName(name)}.png`);
        await page.screenshot({ path: file, fullPage: shot.fullPage ?? false });
        console.log(`screenshot: ${file}`);
        return file;
      },
      async restartBackend(restart = {}) {
        if (restart.kill) await backend.kill();
        else await backend.stop();
        if (restart.env) env = restart.env;
        backend = await startBackend({ home, env, binary: options.binary });
        run.backend = backend;
        server.setBackend(backend);
        return backend;
      },
      async reload() {
        await page.reload({ waitUntil: "load", timeout: 60_000 });
        await settle();
      },
      axe: (selector) => seriousViolations(page, selector),
      describeAxe: describeViolations,
      async close() {
        openRuns.delete(run);
        await beforeClose?.(run).catch(() => {});
        for (const cleanup of cleanups.reverse()) await cleanup();
        await backend.stop();
        if (ownHome) home.remove();
      },
    };
    openRuns.add(run);
    return run;
  } catch (error) {
    for (const cleanup of cleanups.reverse()) await cleanup().catch(() => {});
    await backend.stop();
    if (ownHome) home.remove();
    throw error;
  }
}
