// The harness itself: the built page loads through the bridge, reaches the real back
// end, and its files and assets are served as the window serves them.
import fs from "node:fs";
import path from "node:path";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { closeBrowser, openApp, startModelStub, type AppRun, type ModelStub } from "./harness";

let app: AppRun | undefined;

afterEach(async () => {
  await app?.close();
  app = undefined;
});
afterAll(closeBrowser);

describe("the test bridge", () => {
  it("loads the page, which shows the version it reads from the back end", async () => {
    app = await openApp();
    await expect.poll(() => app!.page.locator("#version").textContent(), { timeout: 30_000 }).toContain("2.2.0");
    await app.screenshot("harness-start-page");
    expect(app.problems()).toEqual([]);
    // The page reached the back end through the shim, not some other way.
    expect(app.server.calls.length).toBeGreaterThan(0);
  });

  it("relays the back end's events to a listening page, and survives a restart", async () => {
    app = await openApp();
    const seen = app.page.evaluate(
      () =>
        new Promise<unknown>((resolve) => {
          const off = window.__VANTOR_IPC__!.listen("settings:updated", (payload) => {
            off();
            resolve(payload);
          });
        }),
    );
    // The stream opens lazily: give it a moment to connect before the event is sent.
    seen.catch(() => {});
    await expect.poll(() => app!.server.openStreams(), { timeout: 30_000 }).toBeGreaterThan(0);
    // What the page wrote just before is still there after the restart: the back end is
    // let to save and end, not killed.
    const created = (await app.page.evaluate(() =>
      window.__VANTOR_IPC__!.invoke("ipc_invoke", { channel: "chat:create-session", payload: "Kept across restarts" }),
    )) as { id: string };
    await app.restartBackend();
    const sessions = JSON.stringify(await app.backend.invoke("sessions:list"));
    expect(sessions).toContain(created.id);
    const workspace = path.join(app.home.home, "Documents", "Vantor-work");
    fs.mkdirSync(workspace, { recursive: true });
    // The event comes from the new back end: the bridge follows the restart.
    const emitted = app.backend.waitForEvent("settings:updated");
    await app.backend.invoke("db:save-settings", { workspace_dir: workspace });
    await emitted;
    expect(await seen).toBeTruthy();
  });

  it("counts a request cut by the page's going to a new document as no problem, and any other failed one as one", async () => {
    app = await openApp();
    const { page } = app;
    // Held unanswered until the page reloads, as a slow call is when a test reloads it.
    await page.route("**/held-call", () => {});
    await page.route("**/failing-call", (route) => route.abort("aborted"));
    const held = page.waitForRequest("**/held-call");
    await page.evaluate(() => void fetch("/held-call", { method: "POST" }).catch(() => {}));
    await held;
    await page.reload({ waitUntil: "load" });
    await page.waitForSelector("#version", { timeout: 60_000 });
    expect(app.problems()).toEqual([]);
    // The same failure without a new document is the page's own.
    const failed = page.waitForEvent("requestfailed");
    await page.evaluate(() => void fetch("/failing-call", { method: "POST" }).catch(() => {}));
    await failed;
    expect(app.problems()).toEqual([expect.stringMatching(/^request: POST http:\/\/127\.0\.0\.1:\d+\/failing-call: net::ERR_ABORTED$/)]);
  });

  it("answers the back end's errors as rejections with its text and its kind", async () => {
    app = await openApp();
    const refusal = await app.page.evaluate(() =>
      window.__VANTOR_IPC__!.invoke("ipc_invoke", { channel: "no:such-channel", payload: {} }).then(
        () => ["resolved"],
        (error: Error & { errorKind?: string }) => [error.message, error.errorKind],
      ),
    );
    expect(refusal[0]).toContain("no:such-channel");
    // The page tells an unknown channel by the kind the dispatcher sends, not its words.
    expect(refusal[1]).toBe("unknown_channel");
  });

  it("serves local files only inside the asset scope, text as plain text", async () => {
    app = await openApp();
    const inside = path.join(app.home.home, "Documents", "Vantor", "note.html");
    fs.mkdirSync(path.dirname(inside), { recursive: true });
    fs.writeFileSync(inside, "<script>alert(1)</script>");
    const outside = path.join(app.home.home, "secret.txt");
    fs.writeFileSync(outside, "secret");
    fs.symlinkSync(outside, path.join(path.dirname(inside), "link.txt"));
    const cases: [string, number, string | null][] = [
      [inside, 200, "text/plain"],
      [outside, 403, null],
      [path.join(path.dirname(inside), "link.txt"), 403, null],
      [`${path.dirname(inside)}/../../secret.txt`, 403, null],
      [path.join(path.dirname(inside), "missing.png"), 404, null],
      ["relative/Vantor/x.png", 403, null],
    ];
    for (const [file, status, type] of cases) {
      const response = await fetch(`${app.url}/asset?path=${encodeURIComponent(file)}`);
      expect([file, response.status]).toEqual([file, status]);
      if (type) expect(response.headers.get("content-type")).toContain(type);
    }
  });

  it("serves the workspace and the folders picked as sources wherever they are, and nothing beside them", async () => {
    app = await openApp();
    const workspace = path.join(app.home.home, "ws");
    const picked = path.join(app.home.root, "picked", "photos");
    for (const folder of [workspace, picked]) fs.mkdirSync(folder, { recursive: true });
    const besidePicked = path.join(app.home.root, "picked", "beside.png");
    fs.writeFileSync(besidePicked, "x");
    fs.writeFileSync(path.join(picked, "a.png"), "x");
    fs.symlinkSync(besidePicked, path.join(picked, "out.png"));
    await app.backend.invoke("db:save-settings", { workspace_dir: workspace });
    await app.backend.invoke("knowledge:ingest-document-source", { kind: "tracked-folder", rootPath: picked, name: "photos" });
    fs.writeFileSync(path.join(workspace, "own.png"), "x");
    const cases: [string, number][] = [
      [path.join(workspace, "own.png"), 200],
      [path.join(picked, "a.png"), 200],
      [besidePicked, 403],
      [path.join(picked, "out.png"), 403],
      [path.join(app.home.home, "other", "x.png"), 403],
    ];
    const statuses = [];
    for (const [file] of cases) statuses.push([file, (await fetch(`${app.url}/asset?path=${encodeURIComponent(file)}`)).status]);
    expect(statuses).toEqual(cases);
  });
});

describe("the model stub", () => {
  let model: ModelStub;
  beforeAll(async () => {
    model = await startModelStub();
  });
  afterAll(() => model.close());

  it("streams scripted rounds in order: reasoning, text and tool calls", async () => {
    model.script(
      { reasoning: "think", text: ["Hel", "lo"] },
      { toolCalls: [{ name: "read_file", arguments: { path: "a.md" } }] },
    );
    const read = async () => {
      const response = await fetch(`${model.url}/chat/completions`, {
        method: "POST",
        body: JSON.stringify({ model: "stub-model", stream: true, messages: [] }),
      });
      const chunks = (await response.text()).split("\n\n").filter((line) => line.startsWith("data: {"));
      return chunks.map((line) => JSON.parse(line.slice(6)).choices[0]);
    };
    const first = await read();
    expect(first.map((choice) => choice.delta.reasoning_content ?? "").join("")).toBe("think");
    expect(first.map((choice) => choice.delta.content ?? "").join("")).toBe("Hello");
    expect(first.at(-1).finish_reason).toBe("stop");
    const second = await read();
    const args = second.map((choice) => choice.delta.tool_calls?.[0]?.function?.arguments ?? "").join("");
    expect(JSON.parse(args)).toEqual({ path: "a.md" });
    expect(second.at(-1).finish_reason).toBe("tool_calls");
    // A large answer comes in deltas of the size asked for, joined back whole.
    const large = "字".repeat(100_000);
    model.script({ text: large, chunkChars: 4096 });
    const third = await read();
    const texts = third.map((choice) => choice.delta.content ?? "").filter(Boolean);
    expect(texts.join("")).toBe(large);
    expect(Math.max(...texts.map((text: string) => text.length))).toBe(4096);
    // A hanging stream sends what it has and stays open until the client leaves.
    model.script({ text: "partial", hang: true });
    const abort = new AbortController();
    const hanging = await fetch(`${model.url}/chat/completions`, {
      method: "POST",
      body: JSON.stringify({ stream: true, messages: [] }),
      signal: abort.signal,
    });
    const reader = hanging.body!.getReader();
    let received = "";
    while (!received.includes("partial")) received += new TextDecoder().decode((await reader.read()).value);
    expect(received).not.toContain("[DONE]");
    abort.abort();
    await expect.poll(() => model.chatRequests().at(-1)!.aborted).toBe(true);
    // Run out of script: the extra call is visible as an error.
    const extra = await fetch(`${model.url}/chat/completions`, { method: "POST", body: "{}" });
    expect(extra.status).toBe(500);
    const models = await (await fetch(`${model.url}/models`)).json();
    expect(models.data[0].id).toBe("stub-model");
  });
});
