// A media provider on loopback that speaks what the back end's workers speak: the
// OpenAI-style image endpoint (POST /v1/images/generations → {data:[{b64_json}]}), the
// asynchronous video endpoint (POST /v1/videos/generations/async → {task_id}, then
// GET /v1/tasks/<id>, which stays "processing" until the test lets it finish), and
// enough of a chat model (GET /v1/models, POST /v1/chat/completions) to stand as the
// configured source, so the window is ready and every media route points here.
//
//   const provider = await startMediaProvider();
//   provider.hold = true;            // image requests wait until release()
//   provider.failPrompt = /forbidden/;  // such prompts answer HTTP 400 with an error
//   await provider.waitForHeld(1);  provider.release();
import http from "node:http";
import type { AddressInfo } from "node:net";

// A 4×4 PNG, opaque, so a loaded preview has a size.
export const kTinyPng =
  "iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGNQSDgARwzEcQD+QxQB7BidQwAAAABJRU5ErkJggg==";

export interface MediaProvider {
  url: string;
  // Image requests wait until `release` while this is set.
  hold: boolean;
  // A prompt matching this is refused with HTTP 400 and `failMessage`.
  failPrompt: RegExp | null;
  failMessage: string;
  imageRequests: { prompt: string; body: unknown }[];
  videoSubmits: number;
  held(): number;
  waitForHeld(count: number, timeoutMs?: number): Promise<void>;
  // Lets every held image request answer.
  release(): void;
  // Lets the oldest held image request answer; false when none is held.
  releaseOne(): boolean;
  close(): Promise<void>;
}

export async function startMediaProvider(): Promise<MediaProvider> {
  let waiting: (() => void)[] = [];
  const heldWatchers = new Set<() => void>();
  const provider: MediaProvider = {
    url: "",
    hold: false,
    failPrompt: null,
    failMessage: "content policy violation: the prompt was refused",
    imageRequests: [],
    videoSubmits: 0,
    held: () => waiting.length,
    waitForHeld(count, timeoutMs = 60_000) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (waiting.length < count) return;
          heldWatchers.delete(check);
          clearTimeout(timer);
          resolve();
        };
        const timer = setTimeout(() => {
          heldWatchers.delete(check);
          reject(new Error(`only ${waiting.length} image requests held, wanted ${count}`));
        }, timeoutMs);
        heldWatchers.add(check);
        check();
      });
    },
    releaseOne() {
      const next = waiting.shift();
      next?.();
      return next !== undefined;
    },
    release() {
      const go = waiting;
      waiting = [];
      for (const answer of go) answer();
    },
    close: async () => {},
  };
  const json = (response: http.ServerResponse, status: number, value: unknown) => {
    response.writeHead(status, { "content-type": "application/json" });
    response.end(JSON.stringify(value));
  };
  const server = http.createServer((request, response) => {
    let body = "";
    request.on("data", (chunk) => (body += chunk));
    request.on("end", () => {
      const path = (request.url ?? "").split("?")[0]!;
      let parsed: Record<string, unknown> = {};
      try {
        parsed = body ? JSON.parse(body) : {};
      } catch {
        // answered below as a bad request
      }
      if (request.method === "GET" && path === "/v1/models") return json(response, 200, { object: "list", data: [{ id: "stub-model", object: "model" }] });
      if (request.method === "POST" && path === "/v1/chat/completions") {
        return json(response, 200, { choices: [{ index: 0, message: { role: "assistant", content: "ok" }, finish_reason: "stop" }] });
      }
      if (request.method === "POST" && path === "/v1/images/generations") {
        const prompt = typeof parsed.prompt === "string" ? parsed.prompt : "";
        provider.imageRequests.push({ prompt, body: parsed });
        const answer = () => {
          if (provider.failPrompt && provider.failPrompt.test(prompt)) return json(response, 400, { error: { message: provider.failMessage, type: "invalid_request_error" } });
          json(response, 200, { created: 1, data: [{ b64_json: kTinyPng }] });
        };
        if (!provider.hold) return answer();
        waiting.push(answer);
        for (const watch of [...heldWatchers]) watch();
        return;
      }
      if (request.method === "POST" && path === "/v1/videos/generations/async") {
        provider.videoSubmits += 1;
        return json(response, 200, { task_id: `video-task-${provider.videoSubmits}` });
      }
      if (request.method === "GET" && path.startsWith("/v1/tasks/")) return json(response, 200, { status: "processing" });
      json(response, 404, { error: { message: `no such route ${path}` } });
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  provider.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  provider.close = () =>
    new Promise<void>((resolve) => {
      provider.release();
      server.closeAllConnections();
      server.close(() => resolve());
    });
  return provider;
}
