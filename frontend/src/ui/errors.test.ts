import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { IpcError } from "../ipc/core";
import { errorFacts, errorSentences, errorText } from "./errors";

afterEach(() => setLanguage("zh-CN"));

describe("a failure is told by its kind, from its fields where it has them", () => {
  it.each([
    ["a connection test's wrong key", { kind: "auth", status: 401, detail: "GET /v1/models: HTTP 401 bad key" }, "auth"],
    ["a test whose kind the fields name, whatever the status", { kind: "model_unknown", status: 200 }, "model_unknown"],
    ["a chat run refused at the door", { category: "connection_refused", statusCode: 0, raw: "curl: (7) x" }, "connection_refused"],
    ["a chat run's TLS failure", { category: "tls", raw: "curl: (60) SSL certificate problem" }, "tls"],
    ["a chat run's 404", { category: "unknown", statusCode: 404, raw: "HTTP 404 not found" }, "not_found"],
    ["a chat run's 503", { category: "unknown", statusCode: 503, raw: "HTTP 503" }, "server"],
    // A rejected credential, a lapsed sign-in and an empty balance share "auth": the
    // back end's title tells them apart, so it stays.
    ["a chat run's lapsed sign-in", { category: "auth", statusCode: 401, title: "登陆失效，请重新登陆" }, "other"],
    ["a bare transport line", new IpcError("x", "handler", "curl: (6) Could not resolve host: a.invalid"), "name_not_resolved"],
    ["a bare 429", new Error("OpenAI failed: HTTP 429 slow down"), "rate_limit"],
    ["raw JSON", new IpcError("x", "handler", '{"error":{"message":"boom"}}'), "other"],
    ["the back end's own sentence", new IpcError("x", "refused", "成员不存在"), "text"],
    ["no back end", new IpcError("x", "no-bridge", "none"), "no_bridge"],
  ])("%s", (_name, error, kind) => {
    expect(errorFacts(error).kind).toBe(kind);
  });

  it("keeps raw text out of the sentence, and says it in the page's language", () => {
    const refused = errorFacts({ category: "connection_refused", raw: "curl: (7) Failed to connect" });
    expect(errorSentences(refused).what).toBe("连不上这个地址：那里没有服务在响应。");
    expect(errorSentences(refused).what).not.toContain("curl");
    setLanguage("en");
    expect(errorSentences(refused).what).toBe("Cannot connect to this address: nothing answers there.");
    expect(errorText(new IpcError("x", "handler", '{"error":"x"}'))).toBe("That did not work.");
    expect(errorSentences(errorFacts({ kind: "rate_limit", status: 429, retryAfter: 12 })).todo).toBe(
      "Try again in 12 seconds.",
    );
    expect(errorSentences(errorFacts({ kind: "server", status: 502 })).what).toBe("The service had an internal error (502).");
    expect(errorText(new IpcError("x", "refused", "请先填写 API Base URL"))).toBe("请先填写 API Base URL");
  });
});
