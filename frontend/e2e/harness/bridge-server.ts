// The test bridge: a loopback HTTP server that serves a built bundle to a browser and
// gives the page the desktop window's `window.__VANTOR_IPC__`, backed by a real
// `vantor --headless`.
//
//   GET  /…                   the bundle; unknown paths fall back to /index.html, as in
//                             the window, so client-side routes load
//   GET  /__vantor__/bridge.js the shim (a script file: the page's policy allows no
//                             inline script); index.html gets a <script> for it first
//   POST /ipc                 {command, args} → one line to the back end → {ok}|{error};
//                             a call that found no running back end answers
//                             {error, transport: true}
//   GET  /events              server-sent events, one per {"event"} line the back end
//                             writes; the shim opens it on the first `listen`. The bridge
//                             adds "bridge:connection" {state: "lost"} when its back end
//                             ends and {state: "connected"} when it is given a new one
//   GET  /asset?path=<abs>    a local file, when the back end's "asset_file" (the window's
//                             own asset-scope rule) serves it
import fs from "node:fs";
import http from "node:http";
import type { AddressInfo } from "node:net";
import path from "node:path";
import type { HeadlessBackend } from "./backend";

export const shimPath = "/__vantor__/bridge.js";

// Same shape as the window's client script: invoke resolves with the answer value or
// rejects with Error(text) carrying the back end's `errorKind`; listen answers an unlisten function. The object is frozen
// and cannot be replaced, as in the window. A call that never reached a back end (the
// bridge is gone, or says its back end is) rejects with an error marked `transport`.
const shimSource = String.raw`(() => {
  const listeners = new Map();
  let stream;
  const open = () => {
    if (stream) return;
    stream = new EventSource("/events");
    stream.onmessage = (message) => {
      let data;
      try { data = JSON.parse(message.data); } catch (error) { return; }
      for (const handler of [...(listeners.get(data.event) ?? [])]) {
        try { handler(data.payload); } catch (error) { console.error(error); }
      }
    };
  };
  const ipc = {
    async invoke(command, args) {
      const unreached = (text) => Object.assign(new Error(text), { transport: true });
      let answer;
      try {
        const response = await fetch("/ipc", {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ command, args: args ?? {} }),
        });
        answer = await response.json();
      } catch (error) {
        throw unreached(String(error));
      }
      if (answer && Object.prototype.hasOwnProperty.call(answer, "error")) {
        if (answer.transport === true) throw unreached(String(answer.error));
        throw Object.assign(new Error(String(answer.error)),
          typeof answer.errorKind === "string" ? { errorKind: answer.errorKind } : {});
      }
      return answer ? answer.ok : undefined;
    },
    listen(event, handler) {
      open();
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(handler);
      return () => listeners.get(event)?.delete(handler);
    },
  };
  Object.defineProperty(window, "__VANTOR_IPC__", { value: Object.freeze(ipc) });
})();
`;

const contentTypes: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".mjs": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".gif": "image/gif",
  ".webp": "image/webp",
  ".ico": "image/x-icon",
  ".woff": "font/woff",
  ".woff2": "font/woff2",
  ".ttf": "font/ttf",
  ".mp3": "audio/mpeg",
  ".wav": "audio/wav",
  ".mp4": "video/mp4",
  ".webm": "video/webm",
  ".pdf": "application/pdf",
};

// Text of any kind goes out as plain text, as the window does, so a local page never
// runs as one.
const textExtensions = new Set([".html", ".htm", ".js", ".mjs", ".css", ".json", ".md", ".txt", ".xml", ".svg", ".csv", ".yaml", ".yml"]);

export interface BridgeServer {
  url: string;
  // Every /ipc call the page made, in order.
  calls: { command: string; args: unknown }[];
  // How many event streams pages hold open now.
  openStreams(): number;
  // Points the bridge at another back end (after a restart); open event streams stay.
  setBackend(backend: HeadlessBackend): void;
  close(): Promise<void>;
}

export interface BridgeServerOptions {
  dist: string;
  backend: HeadlessBackend;
}

function readBody(request: http.IncomingMessage, limit = 64 << 20): Promise<string> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    request.on("data", (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error("request too large"));
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

function send(response: http.ServerResponse, status: number, type: string, body: string | Buffer): void {
  response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
  response.end(body);
}

export async function startBridgeServer(options: BridgeServerOptions): Promise<BridgeServer> {
  const dist = fs.realpathSync(options.dist);
  let backend = options.backend;
  let unhook = () => {};
  const streams = new Set<http.ServerResponse>();
  const calls: { command: string; args: unknown }[] = [];

  const broadcast = (line: string) => {
    for (const stream of streams) stream.write(`data: ${line}\n\n`);
  };
  const connectionLine = (state: "lost" | "connected") => JSON.stringify({ event: "bridge:connection", payload: { state } });
  const hook = (next: HeadlessBackend) => {
    unhook();
    const replacing = backend !== next;
    backend = next;
    const offEvents = next.onEvent((_event, line) => broadcast(line));
    let hooked = true;
    void next.exited.then(() => {
      if (hooked) broadcast(connectionLine("lost"));
    });
    unhook = () => {
      hooked = false;
      offEvents();
    };
    if (replacing && next.running) broadcast(connectionLine("connected"));
  };
  hook(options.backend);

  const serveFile = (response: http.ServerResponse, pathname: string) => {
    let relative: string;
    try {
      relative = decodeURIComponent(pathname);
    } catch {
      send(response, 400, "text/plain", "bad path");
      return;
    }
    let file = path.resolve(dist, `.${path.posix.normalize(`/${relative}`)}`);
    if (!file.startsWith(dist + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      file = path.join(dist, "index.html");
    }
    let body: Buffer | string = fs.readFileSync(file);
    if (file === path.join(dist, "index.html")) {
      const text = body.toString("utf8");
      const tag = `<script src="${shimPath}"></script>`;
      // The shim goes first in <head>, before any of the page's own scripts.
      body = /<head[^>]*>/i.test(text) ? text.replace(/<head[^>]*>/i, (head) => `${head}${tag}`) : `${tag}${text}`;
    }
    send(response, 200, contentTypes[path.extname(file).toLowerCase()] ?? "application/octet-stream", body);
  };

  const server = http.createServer((request, response) => {
    const url = new URL(request.url ?? "/", "http://127.0.0.1");
    if (url.pathname === "/ipc") {
      if (request.method !== "POST") return send(response, 405, "text/plain", "POST only");
      readBody(request)
        .then(async (text) => {
          const call = JSON.parse(text) as { command?: unknown; args?: unknown };
          if (typeof call.command !== "string") throw new Error("a call needs a command");
          calls.push({ command: call.command, args: call.args });
          const serving = backend;
          const answer = await serving.request(call.command, call.args ?? {});
          // A failure because the program is not there is the road's, not the program's.
          const unreached = answer.error !== undefined && !serving.running;
          send(response, 200, "application/json", JSON.stringify(unreached ? { ...answer, transport: true } : answer));
        })
        .catch((error: unknown) => send(response, 200, "application/json", JSON.stringify({ error: String(error) })));
      return;
    }
    if (url.pathname === "/events") {
      response.writeHead(200, {
        "content-type": "text/event-stream",
        "cache-control": "no-store",
        connection: "keep-alive",
      });
      response.write(": open\n\n");
      streams.add(response);
      request.on("close", () => streams.delete(response));
      return;
    }
    if (url.pathname === shimPath) return send(response, 200, "text/javascript; charset=utf-8", shimSource);
    if (url.pathname === "/asset") {
      void backend.request("asset_file", { path: url.searchParams.get("path") ?? "" }).then((answer) => {
        const file = (answer.ok as { file?: unknown } | undefined)?.file;
        if (typeof file !== "string") {
          const forbidden = answer.error === "forbidden";
          return send(response, forbidden ? 403 : 404, "text/plain", forbidden ? "forbidden" : "not found");
        }
        const extension = path.extname(file).toLowerCase();
        const type = textExtensions.has(extension) ? "text/plain; charset=utf-8" : (contentTypes[extension] ?? "application/octet-stream");
        fs.readFile(file, (error, content) => (error ? send(response, 404, "text/plain", "not found") : send(response, 200, type, content)));
      });
      return;
    }
    if (request.method !== "GET" && request.method !== "HEAD") return send(response, 405, "text/plain", "GET only");
    serveFile(response, url.pathname);
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    calls,
    openStreams: () => streams.size,
    setBackend: hook,
    close: async () => {
      unhook();
      for (const stream of streams) stream.end();
      streams.clear();
      server.closeAllConnections();
      await new Promise<void>((resolve) => server.close(() => resolve()));
    },
  };
}
