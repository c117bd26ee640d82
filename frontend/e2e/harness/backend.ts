// A real `vantor --headless` in a throw-away home, spoken to in its JSON-lines protocol:
// one request per line, answers matched by id (they may come out of order), and event
// lines handed to whoever listens.
import { spawn, type ChildProcess } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { vantorBinary } from "./paths";

// A home folder of its own for one test, with the XDG folders inside it, removed by
// `remove`. The same home can be handed to a second back end (a restart).
export interface TempHome {
  root: string;
  home: string;
  // The variables that point the program at this home.
  env: Record<string, string>;
  remove(): void;
}

export function createTempHome(): TempHome {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-e2e-"));
  const home = path.join(root, "home");
  const env: Record<string, string> = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    XDG_DOWNLOAD_DIR: path.join(home, "Downloads"),
    XDG_DOCUMENTS_DIR: path.join(home, "Documents"),
    XDG_PICTURES_DIR: path.join(home, "Pictures"),
    XDG_DESKTOP_DIR: path.join(home, "Desktop"),
    TMPDIR: path.join(root, "tmp"),
  };
  for (const dir of Object.values(env)) fs.mkdirSync(dir, { recursive: true });
  return {
    root,
    home,
    env,
    // A window's graphics helpers may still be writing their caches while the home goes:
    // the removal tries again briefly rather than leave a half-removed folder.
    remove: () => fs.rmSync(root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 }),
  };
}

// What the program's environment keeps from the test runner's: only what running a
// program needs. The display is left out, so nothing opens a window.
function baseEnvironment(): Record<string, string> {
  const kept: Record<string, string> = {};
  for (const name of ["PATH", "LANG", "LC_ALL", "TZ"]) {
    const value = process.env[name];
    if (value) kept[name] = value;
  }
  kept.PATH ??= "/usr/local/bin:/usr/bin:/bin";
  return kept;
}

export interface Answer {
  ok?: unknown;
  error?: string;
  errorKind?: string;
}

export interface EventLine {
  event: string;
  payload: unknown;
}

export interface BackendOptions {
  home: TempHome;
  // Added to the program's environment (after the home's variables).
  env?: Record<string, string>;
  binary?: string;
  args?: string[];
}

export class HeadlessBackend {
  readonly home: TempHome;
  private readonly child: ChildProcess;
  private nextId = 1;
  private readonly pending = new Map<number, (answer: Answer) => void>();
  private readonly listeners = new Set<(event: EventLine, line: string) => void>();
  private readonly stderrTail: string[] = [];
  private exitText: string | undefined;
  readonly exited: Promise<number | null>;

  constructor(options: BackendOptions) {
    this.home = options.home;
    const binary = options.binary ?? vantorBinary();
    this.child = spawn(binary, ["--headless", ...(options.args ?? [])], {
      cwd: options.home.home,
      env: { ...baseEnvironment(), ...options.home.env, ...options.env },
      stdio: ["pipe", "pipe", "pipe"],
    });
    // A write after the program ended must not bring the test runner down.
    this.child.stdin!.on("error", () => {});
    const log = fs.createWriteStream(path.join(options.home.root, "vantor.stderr.log"), { flags: "a" });
    this.child.stderr!.on("data", (chunk: Buffer) => {
      log.write(chunk);
      this.stderrTail.push(chunk.toString("utf8"));
      while (this.stderrTail.length > 40) this.stderrTail.shift();
    });
    const lines = readline.createInterface({ input: this.child.stdout!, crlfDelay: Infinity });
    lines.on("line", (line) => this.take(line));
    this.exited = new Promise((resolve) => {
      this.child.once("exit", (code, signal) => {
        this.exitText = `the back end ended (${signal ?? `exit code ${code}`})`;
        log.end();
        for (const settle of this.pending.values()) settle({ error: `${this.exitText}; ${this.stderr().slice(-2000)}` });
        this.pending.clear();
        resolve(code);
      });
    });
  }

  get pid(): number | undefined {
    return this.child.pid;
  }

  get running(): boolean {
    return this.child.exitCode === null && this.child.signalCode === null;
  }

  // What the program wrote on its standard error lately.
  stderr(): string {
    return this.stderrTail.join("");
  }

  private take(line: string): void {
    if (!line.trim()) return;
    let message: { id?: unknown; event?: unknown; payload?: unknown };
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      const event = { event: message.event, payload: message.payload };
      for (const listener of [...this.listeners]) listener(event, line);
      return;
    }
    if (typeof message.id === "number") {
      const settle = this.pending.get(message.id);
      if (!settle) return;
      this.pending.delete(message.id);
      settle(message as Answer);
    }
  }

  // Sends one command and answers the program's `{ok}` or `{error}`.
  request(command: string, args: unknown = {}): Promise<Answer> {
    if (!this.running) return Promise.resolve({ error: this.exitText ?? "the back end is not running" });
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.child.stdin!.write(`${JSON.stringify({ id, command, args })}\n`);
    });
  }

  private async value(command: string, args: unknown): Promise<unknown> {
    const answer = await this.request(command, args);
    if (answer.error !== undefined) throw new Error(answer.error);
    return answer.ok;
  }

  // A channel through the dispatcher, as the page's `invoke("ipc_invoke", …)`.
  invoke(channel: string, payload: unknown = {}): Promise<unknown> {
    return this.value("ipc_invoke", { channel, payload });
  }

  // A channel of the chat path, as the page's `invoke("ipc_send", …)`.
  send(channel: string, payload: unknown = {}): Promise<unknown> {
    return this.value("ipc_send", { channel, payload });
  }

  // A direct command (`spaces_list`, `plugin:app|version`, …).
  command(command: string, args: unknown = {}): Promise<unknown> {
    return this.value(command, args);
  }

  // Every event line from now on; answers the function that stops listening.
  onEvent(listener: (event: EventLine, line: string) => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The first event named `name` (and matching `where`) from now on.
  waitForEvent(name: string, where: (payload: unknown) => boolean = () => true, timeoutMs = 30_000): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error(`no "${name}" event within ${timeoutMs} ms`));
      }, timeoutMs);
      const off = this.onEvent((event) => {
        if (event.event !== name || !where(event.payload)) return;
        clearTimeout(timer);
        off();
        resolve(event.payload);
      });
    });
  }

  // Ends the program the way a crash or a power cut would: no clean shutdown.
  async kill(): Promise<void> {
    if (!this.running) return;
    this.child.kill("SIGKILL");
    await this.exited;
  }

  // Closes its input, which is the user quitting: the program saves and ends on its own.
  // Only one that has not ended after a long while is stopped by a signal (the program
  // does not catch SIGTERM, so that one loses what it had not saved).
  async stop(graceMs = 60_000): Promise<void> {
    if (!this.running) return;
    this.child.stdin!.end();
    const term = setTimeout(() => this.child.kill("SIGTERM"), graceMs);
    const kill = setTimeout(() => this.child.kill("SIGKILL"), graceMs + 5_000);
    await this.exited;
    clearTimeout(term);
    clearTimeout(kill);
  }
}

// Starts the program and waits until it answers a first request, so a test's first
// call never races its start.
export async function startBackend(options: BackendOptions): Promise<HeadlessBackend> {
  const backend = new HeadlessBackend(options);
  const answer = await backend.request("ipc_invoke", { channel: "app:get-version", payload: {} });
  if (answer.error !== undefined) {
    await backend.stop();
    throw new Error(`the back end did not start: ${answer.error}\n${backend.stderr()}`);
  }
  return backend;
}
