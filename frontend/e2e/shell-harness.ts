// What the shell's end-to-end specs need from a test run: the built page in headless
// Chromium, talking through a test bridge to a real `vantor --headless` in a throw-away
// home, and a loopback model stub.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { chromium, type Browser, type Page } from "playwright-core";

const frontendDir = path.resolve(import.meta.dirname, "..");
const repoDir = path.resolve(frontendDir, "..");

function firstExisting(candidates: (string | undefined)[]): string {
  for (const candidate of candidates) if (candidate && fs.existsSync(candidate)) return candidate;
  throw new Error(`none of these exists: ${candidates.filter(Boolean).join(", ")}`);
}

export const distDir = (): string =>
  firstExisting([process.env.VANTOR_FRONTEND_DIST, path.join(frontendDir, "dist")]);
const vantorBinary = (): string =>
  firstExisting([process.env.VANTOR_BINARY, path.join(repoDir, "build/src/vantor"), "/work/main/build/src/vantor"]);
const chromiumBinary = (): string =>
  firstExisting([process.env.VANTOR_CHROMIUM, "/usr/bin/chromium", "/usr/bin/chromium-browser"]);

// The bridge the page finds as `window.__VANTOR_IPC__`, with the desktop window's shape:
// `invoke` resolves with the answer or rejects with the back end's text.
const shimSource = `(() => {
  let stream;
  const handlers = new Map();
  function open() {
    if (stream) return;
    stream = new EventSource("/events");
    stream.onmessage = (message) => {
      const data = JSON.parse(message.data);
      for (const handler of [...(handlers.get(data.event) || [])]) handler(data.payload);
    };
  }
  window.__VANTOR_IPC__ = {
    invoke: async (command, args) => {
      const response = await fetch("/ipc", { method: "POST", body: JSON.stringify({ command, args }) });
      const answer = await response.json();
      if ("error" in answer) throw new Error(answer.error);
      return answer.ok;
    },
    listen: (event, handler) => {
      open();
      let set = handlers.get(event);
      if (!set) handlers.set(event, (set = new Set()));
      set.add(handler);
      return () => set.delete(handler);
    },
  };
})();`;

const contentTypes: Record<string, string> = {
  ".js": "text/javascript",
  ".css": "text/css",
  ".html": "text/html",
  ".png": "image/png",
  ".svg": "image/svg+xml",
  ".json": "application/json",
};

class Backend {
  private readonly child: ChildProcess;
  private readonly pending = new Map<number, (line: { ok?: unknown; error?: string }) => void>();
  private readonly subscribers = new Set<(line: string) => void>();
  private nextId = 1;
  readonly eventLog: { event: string; payload: unknown }[] = [];

  constructor(readonly home: string) {
    const useUnshare = fs.existsSync("/usr/bin/unshare") && process.env.VANTOR_E2E_NO_UNSHARE !== "1";
    const args = useUnshare ? ["-rn", vantorBinary(), "--headless"] : ["--headless"];
    this.child = spawn(useUnshare ? "unshare" : vantorBinary(), args, {
      env: { ...process.env, HOME: home, DISPLAY: "", WAYLAND_DISPLAY: "" },
      stdio: ["pipe", "pipe", "ignore"],
    });
    readline.createInterface({ input: this.child.stdout! }).on("line", (text) => {
      let line: { id?: number; event?: string; payload?: unknown; ok?: unknown; error?: string };
      try {
        line = JSON.parse(text);
      } catch {
        return;
      }
      if (line.event) {
        this.eventLog.push({ event: line.event, payload: line.payload });
        for (const subscriber of this.subscribers) subscriber(text);
        return;
      }
      const resolve = line.id === undefined ? undefined : this.pending.get(line.id);
      if (resolve && line.id !== undefined) {
        this.pending.delete(line.id);
        resolve(line);
      }
    });
  }

  request(command: string, args: unknown): Promise<{ ok?: unknown; error?: string }> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin!.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  async invoke(channel: string, payload: unknown = {}): Promise<unknown> {
    const answer = await this.request("ipc_invoke", { channel, payload });
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.ok;
  }

  onEventLine(subscriber: (line: string) => void): () => void {
    this.subscribers.add(subscriber);
    return () => this.subscribers.delete(subscriber);
  }

  // Ends the program the way a crash or a power cut would: no clean shutdown.
  async kill(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((done) => this.child.once("exit", done));
    this.child.kill("SIGKILL");
    await exited;
  }

  async stop(): Promise<void> {
    if (this.child.exitCode !== null) return;
    const exited = new Promise((done) => this.child.once("exit", done));
    this.child.stdin!.end();
    this.child.kill("SIGTERM");
    await Promise.race([exited, new Promise((done) => setTimeout(done, 5000))]);
    if (this.child.exitCode === null) this.child.kill("SIGKILL");
  }
}

function serve(current: () => Backend, dist: string): Promise<http.Server> {
  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/ipc" && request.method === "POST") {
      let body = "";
      request.on("data", (chunk) => (body += chunk));
      request.on("end", async () => {
        const { command, args } = JSON.parse(body);
        const answer = await current().request(command, args);
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify(answer));
      });
      return;
    }
    if (url.pathname === "/events") {
      response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
      response.write(": open\n\n");
      const off = current().onEventLine((line) => response.write(`data: ${line}\n\n`));
      request.on("close", off);
      return;
    }
    if (url.pathname === "/__vantor_test_bridge.js") {
      response.writeHead(200, { "content-type": "text/javascript" });
      response.end(shimSource);
      return;
    }
    let file = path.join(dist, path.normalize(decodeURIComponent(url.pathname)));
    if (!file.startsWith(dist) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dist, "index.html");
    let data: Buffer | string = fs.readFileSync(file);
    if (file.endsWith("index.html"))
      data = String(data).replace("<head>", '<head><script src="/__vantor_test_bridge.js"></script>');
    response.writeHead(200, { "content-type": contentTypes[path.extname(file)] ?? "application/octet-stream" });
    response.end(data);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

// An OpenAI-compatible model on loopback: enough for a source to be configured against.
export function startModelStub(): Promise<{ url: string; requests: string[]; close: () => Promise<void> }> {
  const requests: string[] = [];
  const server = http.createServer((request, response) => {
    requests.push(`${request.method} ${request.url}`);
    response.writeHead(200, { "content-type": "application/json" });
    if (request.url?.endsWith("/models")) response.end(JSON.stringify({ data: [{ id: "stub-model" }] }));
    else response.end(JSON.stringify({ choices: [{ message: { role: "assistant", content: "ok" } }] }));
  });
  return new Promise((resolve) =>
    server.listen(0, "127.0.0.1", () => {
      const port = (server.address() as { port: number }).port;
      resolve({
        url: `http://127.0.0.1:${port}/v1`,
        requests,
        close: () => new Promise((done) => server.close(() => done())),
      });
    }),
  );
}

export interface ShellRun {
  browser: Browser;
  page: Page;
  baseUrl: string;
  backend: Backend;
  home: string;
  // Starts the program again on the same home; `unclean` kills it first instead of
  // letting it shut down. The page must be reloaded to reach the new one.
  restartBackend(options: { unclean: boolean }): Promise<void>;
  // Problems the page reported: errors, and content-security-policy refusals.
  pageProblems: string[];
  close(): Promise<void>;
}

export async function startShell(
  options: { colorScheme?: "light" | "dark"; seedHome?: (home: string) => void } = {},
): Promise<ShellRun> {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-shell-e2e-"));
  options.seedHome?.(home);
  let backend = new Backend(home);
  const server = await serve(() => backend, distDir());
  const baseUrl = `http://127.0.0.1:${(server.address() as { port: number }).port}/`;
  const args = ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"];
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: chromiumBinary(), args });
  const context = await browser.newContext({ viewport: { width: 1200, height: 860 }, colorScheme: options.colorScheme ?? "light" });
  const page = await context.newPage();
  const pageProblems: string[] = [];
  page.on("pageerror", (error) => pageProblems.push(`pageerror: ${error.message}`));
  page.on("console", (message) => {
    if (message.type() === "error" || /Content Security Policy/i.test(message.text())) pageProblems.push(message.text());
  });
  return {
    browser,
    page,
    baseUrl,
    get backend() {
      return backend;
    },
    home,
    pageProblems,
    async restartBackend({ unclean }) {
      if (unclean) await backend.kill();
      else await backend.stop();
      backend = new Backend(home);
    },
    async close() {
      await browser.close();
      await new Promise((done) => server.close(() => done(undefined)));
      server.closeAllConnections?.();
      await backend.stop();
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

export const screenshotDir = (): string => {
  const dir = process.env.VANTOR_E2E_SCREENSHOTS ?? path.join(os.tmpdir(), "vantor-e2e-screenshots");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
};
