// An OpenAI-compatible model on loopback whose answers the test scripts round by round.
// Each POST /v1/chat/completions takes the next round; a streamed request (stream: true)
// gets it as server-sent chunks, any other the same answer in one JSON body.
// GET /v1/models lists `models`. Every request is recorded with its parsed body.
//
//   const model = await startModelStub();
//   model.script(
//     { reasoning: "Let me think", text: ["Hel", "lo"] },
//     { toolCalls: [{ name: "read_file", arguments: { path: "a.md" } }] },
//     { text: "partial", hang: true },          // never finishes: for cancel tests
//   );
//   // source base URL: model.url ("http://127.0.0.1:<port>/v1")
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface ScriptedToolCall {
  id?: string;
  name: string;
  // An object is sent as its JSON text; a string as it is (it may be broken JSON on
  // purpose). Sent in a few pieces, as real providers do.
  arguments?: unknown;
}

export interface Round {
  // reasoning_content deltas, before the text.
  reasoning?: string | string[];
  // content deltas.
  text?: string | string[];
  // Cuts the reasoning and the text further into deltas of at most this many characters
  // (a large answer streamed as a real provider would).
  chunkChars?: number;
  toolCalls?: ScriptedToolCall[];
  // Waited before the first chunk, and between chunks.
  firstDelayMs?: number;
  delayMs?: number;
  // After what is given has been sent, keep the stream open until the client leaves.
  hang?: boolean;
  // Answer this HTTP status with an OpenAI-style error body instead.
  status?: number;
  error?: string;
  finishReason?: string;
  usage?: { prompt_tokens: number; completion_tokens: number };
}

export interface RecordedRequest {
  method: string;
  path: string;
  headers: http.IncomingHttpHeaders;
  body: unknown;
  // Set when the client went away before the answer ended (a cancelled stream).
  aborted: boolean;
}

export interface ModelStub {
  // The base address a source is configured with, ending in /v1.
  url: string;
  requests: RecordedRequest[];
  // The chat requests only.
  chatRequests(): RecordedRequest[];
  models: string[];
  // Appends rounds to the script.
  script(...rounds: Round[]): void;
  // Rounds not yet taken.
  remaining(): number;
  // What a chat request gets when the script has run out (default: a 500 saying so,
  // so a test sees the extra call).
  fallback: Round | undefined;
  // When set, what every request that is not streamed gets (the side calls, such as the
  // automatic title), leaving the scripted rounds to the streamed turn: the two arrive
  // in either order, so a side call could otherwise take the turn's round.
  unstreamed: Round | undefined;
  // Resolves once `count` chat requests have arrived.
  waitForChatRequests(count: number, timeoutMs?: number): Promise<RecordedRequest[]>;
  close(): Promise<void>;
}

const pieces = (value: string | string[] | undefined): string[] =>
  value === undefined ? [] : Array.isArray(value) ? value : [value];

// A text cut in about three pieces, so the client has to join deltas.
function split(text: string): string[] {
  if (text.length < 6) return [text];
  const third = Math.ceil(text.length / 3);
  return [text.slice(0, third), text.slice(third, 2 * third), text.slice(2 * third)];
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

// With `apiKey`, every request without "Authorization: Bearer <apiKey>" is refused with
// a 401, as a provider refuses a wrong key; with `publicModels` too, the models list
// still answers any key or none, as some providers list their models to anyone.
export async function startModelStub(options: { models?: string[]; apiKey?: string; publicModels?: boolean } = {}): Promise<ModelStub> {
  const requests: RecordedRequest[] = [];
  const rounds: Round[] = [];
  const waiters: { count: number; resolve: () => void }[] = [];
  const open = new Set<http.ServerResponse>();
  let counter = 0;

  const stub: ModelStub = {
    url: "",
    requests,
    chatRequests: () => requests.filter((request) => request.path.endsWith("/chat/completions")),
    models: options.models ?? ["stub-model"],
    script: (...more) => void rounds.push(...more),
    remaining: () => rounds.length,
    fallback: undefined,
    unstreamed: undefined,
    waitForChatRequests(count, timeoutMs = 30_000) {
      return new Promise((resolve, reject) => {
        const done = () => resolve(stub.chatRequests());
        if (stub.chatRequests().length >= count) return done();
        const timer = setTimeout(() => reject(new Error(`only ${stub.chatRequests().length} of ${count} chat requests arrived`)), timeoutMs);
        waiters.push({ count, resolve: () => (clearTimeout(timer), done()) });
      });
    },
    close: async () => {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };

  const answer = async (round: Round, body: Record<string, unknown>, record: RecordedRequest, response: http.ServerResponse) => {
    const model = typeof body.model === "string" ? body.model : (stub.models[0] ?? "stub-model");
    if (round.status && round.status >= 400) {
      response.writeHead(round.status, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: { message: round.error ?? `stub error ${round.status}`, type: "stub_error", code: round.status } }));
      return;
    }
    const id = `chatcmpl-stub-${++counter}`;
    const toolCalls = (round.toolCalls ?? []).map((call, index) => ({
      id: call.id ?? `call_stub_${counter}_${index}`,
      name: call.name,
      arguments: typeof call.arguments === "string" ? call.arguments : JSON.stringify(call.arguments ?? {}),
    }));
    const finish = round.finishReason ?? (toolCalls.length ? "tool_calls" : "stop");
    const usage = round.usage ?? { prompt_tokens: 10, completion_tokens: 5 };
    if (body.stream !== true) {
      const message: Record<string, unknown> = { role: "assistant", content: pieces(round.text).join("") || null };
      const reasoning = pieces(round.reasoning).join("");
      if (reasoning) message.reasoning_content = reasoning;
      if (toolCalls.length) {
        message.tool_calls = toolCalls.map((call) => ({ id: call.id, type: "function", function: { name: call.name, arguments: call.arguments } }));
      }
      if (round.firstDelayMs) await sleep(round.firstDelayMs);
      response.writeHead(200, { "content-type": "application/json" });
      response.end(JSON.stringify({
        id, object: "chat.completion", created: Math.floor(Date.now() / 1000), model,
        choices: [{ index: 0, message, finish_reason: finish }],
        usage: { ...usage, total_tokens: usage.prompt_tokens + usage.completion_tokens },
      }));
      return;
    }
    response.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache", connection: "keep-alive" });
    const chunk = (delta: Record<string, unknown>, finishReason: string | null = null, extra: Record<string, unknown> = {}) =>
      `data: ${JSON.stringify({ id, object: "chat.completion.chunk", created: Math.floor(Date.now() / 1000), model, choices: [{ index: 0, delta, finish_reason: finishReason }], ...extra })}\n\n`;
    const deltas: string[] = [chunk({ role: "assistant", content: "" })];
    const cut = (texts: string[]) =>
      round.chunkChars && round.chunkChars > 0
        ? texts.flatMap((text) => Array.from({ length: Math.ceil(text.length / round.chunkChars!) }, (_, i) => text.slice(i * round.chunkChars!, (i + 1) * round.chunkChars!)))
        : texts;
    for (const piece of cut(pieces(round.reasoning))) deltas.push(chunk({ reasoning_content: piece }));
    for (const piece of cut(pieces(round.text))) deltas.push(chunk({ content: piece }));
    toolCalls.forEach((call, index) => {
      deltas.push(chunk({ tool_calls: [{ index, id: call.id, type: "function", function: { name: call.name, arguments: "" } }] }));
      for (const part of split(call.arguments)) deltas.push(chunk({ tool_calls: [{ index, function: { arguments: part } }] }));
    });
    if (round.firstDelayMs) await sleep(round.firstDelayMs);
    for (const text of deltas) {
      if (record.aborted) return;
      response.write(text);
      if (round.delayMs) await sleep(round.delayMs);
    }
    if (round.hang) return; // left open; closed when the client leaves or the stub closes
    response.write(chunk({}, finish, { usage: { ...usage, total_tokens: usage.prompt_tokens + usage.completion_tokens } }));
    response.end("data: [DONE]\n\n");
  };

  const server = http.createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const text = Buffer.concat(chunks).toString("utf8");
      let body: unknown = text;
      try {
        body = text ? JSON.parse(text) : undefined;
      } catch {
        // kept as text
      }
      const url = new URL(request.url ?? "/", "http://127.0.0.1");
      const record: RecordedRequest = { method: request.method ?? "GET", path: url.pathname, headers: request.headers, body, aborted: false };
      requests.push(record);
      open.add(response);
      response.on("close", () => {
        open.delete(response);
        if (!response.writableFinished) record.aborted = true;
      });
      const listing = request.method === "GET" && url.pathname === "/v1/models";
      if (options.apiKey !== undefined && request.headers.authorization !== `Bearer ${options.apiKey}` && !(listing && options.publicModels)) {
        response.writeHead(401, { "content-type": "application/json" });
        response.end(JSON.stringify({ error: { message: "Incorrect API key provided", type: "invalid_request_error", code: "invalid_api_key" } }));
        return;
      }
      // Only the base address's own paths answer, so a source pointed at another path
      // gets the 404 a real provider gives.
      if (listing) {
        response.writeHead(200, { "content-type": "application/json" });
        response.end(JSON.stringify({ object: "list", data: stub.models.map((id) => ({ id, object: "model", owned_by: "stub" })) }));
        return;
      }
      if (request.method === "POST" && url.pathname === "/v1/chat/completions") {
        const chatCount = stub.chatRequests().length;
        for (const waiter of [...waiters]) {
          if (chatCount >= waiter.count) {
            waiters.splice(waiters.indexOf(waiter), 1);
            waiter.resolve();
          }
        }
        const streamed = typeof body === "object" && body !== null && (body as { stream?: unknown }).stream === true;
        // The connection check's one token: answered as a model would, without taking a
        // round a test scripted for its chat.
        const ping = !streamed && typeof body === "object" && body !== null && (body as { max_tokens?: unknown }).max_tokens === 1;
        const round = (ping ? { text: "o", finishReason: "length" } : undefined) ??
          (!streamed ? stub.unstreamed : undefined) ??
          rounds.shift() ?? stub.fallback ?? { status: 500, error: "the model stub has no scripted round left" };
        answer(round, (typeof body === "object" && body ? body : {}) as Record<string, unknown>, record, response).catch(() => response.destroy());
        return;
      }
      response.writeHead(404, { "content-type": "application/json" });
      response.end(JSON.stringify({ error: { message: `no such route ${url.pathname}` } }));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  stub.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  return stub;
}
