// A loopback speech-to-text service for the subtitle tests: every POST to
// .../audio/transcriptions answers the SRT text the test gives it, and what was asked is
// kept (the form's size and its fields' names) so a test can see that the media was sent.
import http from "node:http";
import type { AddressInfo } from "node:net";

export interface SpeechStub {
  url: string;
  srt: string;
  requests: { path: string; bytes: number; body: string }[];
  close(): Promise<void>;
}

export async function startSpeechStub(srt: string): Promise<SpeechStub> {
  const stub: SpeechStub = { url: "", srt, requests: [], close: async () => {} };
  const server = http.createServer((request, response) => {
    const chunks: Buffer[] = [];
    request.on("data", (chunk: Buffer) => chunks.push(chunk));
    request.on("end", () => {
      const body = Buffer.concat(chunks);
      // Only the form's text parts are kept readable; the media bytes are counted.
      stub.requests.push({ path: request.url ?? "", bytes: body.length, body: body.toString("latin1").replace(/[^\x20-\x7e\n]/g, "") });
      if (request.method !== "POST" || !(request.url ?? "").endsWith("/audio/transcriptions")) {
        response.writeHead(404, { "content-type": "text/plain" });
        response.end("not found");
        return;
      }
      response.writeHead(200, { "content-type": "text/plain; charset=utf-8" });
      response.end(stub.srt);
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  stub.url = `http://127.0.0.1:${(server.address() as AddressInfo).port}/v1`;
  stub.close = () => new Promise<void>((resolve) => server.close(() => resolve()));
  return stub;
}
