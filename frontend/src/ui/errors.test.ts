import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "../i18n";
import { IpcError } from "../ipc/ipcError";
import { errorFacts, errorSentences, errorText, nothingPicked } from "./errors";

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
    expect(errorText(new IpcError("x", "refused", "请先填写 API Base URL"))).toBe("Enter the API address first.");
  });
});

describe("the back end's own sentence reaches the screen only in the page's words", () => {
  const refused = (text: string) => new IpcError("x", "refused", text);
  it.each([
    // A fixed text the page knows is told in its words, in either language.
    ["zh-CN", "API Base URL is required", "请先填写 API 地址。"],
    ["en", "请先填写 API Base URL", "Enter the API address first."],
    ["en", "操作失败", "That did not work."],
    // A sentence already in the page's language stands, whatever path or file it names.
    ["zh-CN", "成员不存在", "成员不存在"],
    ["zh-CN", "已存在同名稿件：/home/u/my_notes/spring_trip.md", "已存在同名稿件：/home/u/my_notes/spring_trip.md"],
    ["en", "Source clip not found", "Source clip not found"],
    ["en", "Path not found: /home/u/春日/穿搭.md", "Path not found: /home/u/春日/穿搭.md"],
    // Another language, or the program's own names, come after the page's words.
    ["en", "任务定义不存在", "That did not work: 任务定义不存在"],
    ["zh-CN", "Timeline track children missing", "操作没有成功：Timeline track children missing"],
    ["zh-CN", "当前操作缺少输入视频，请提供 assetId 或 inputPath", "操作没有成功：当前操作缺少输入视频，请提供 assetId 或 inputPath"],
    ["en", "projectId is required", "That did not work: projectId is required"],
    ["en", "replace_audio needs an audio", "That did not work: replace_audio needs an audio"],
  ] as const)("%s: %s", (language, text, shown) => {
    setLanguage(language);
    expect(errorText(refused(text))).toBe(shown);
  });

  it("keeps the words it could not say behind the details, and a chat run's title in another language too", () => {
    setLanguage("en");
    const unsaid = errorSentences(errorFacts(refused("任务定义不存在")));
    expect([unsaid.what, unsaid.todo, unsaid.details]).toEqual(["That did not work.", "The details say why.", "任务定义不存在"]);
    const said = errorSentences(errorFacts(refused("Source clip not found")));
    expect([said.what, said.details]).toEqual(["Source clip not found", ""]);
    const lapsed = errorSentences(errorFacts({ category: "auth", statusCode: 401, title: "登陆失效，请重新登陆", raw: "HTTP 401" }));
    expect([lapsed.what, lapsed.details]).toEqual(["Your sign-in has expired. Sign in again.", "HTTP 401"]);
    const unknown = errorSentences(errorFacts({ category: "auth", statusCode: 401, title: "会员已过期", raw: "HTTP 401" }));
    expect([unknown.what, unknown.details]).toEqual(["That did not work.", "会员已过期\nHTTP 401"]);
    setLanguage("zh-CN");
    expect(errorSentences(errorFacts({ category: "auth", statusCode: 401, title: "会员已过期" })).what).toBe("会员已过期");
  });

  it("tells an answer the disk did not take in the page's language, the save's reason behind the details", () => {
    const title = "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹";
    const run = { category: "persistence", statusCode: 0, title, raw: `${title}：No space left on device (os error 28)` };
    setLanguage("en");
    const en = errorSentences(errorFacts(run));
    expect([en.what, en.details]).toEqual([
      "This answer is shown but could not be saved to disk. Free some disk space or check the data folder: once that is fixed, it is saved again on its own within about a minute.",
      run.raw,
    ]);
    setLanguage("zh-CN");
    expect(errorSentences(errorFacts(run)).what).toBe(
      "这条回答已显示，但没能保存到磁盘。请释放磁盘空间或检查数据文件夹：问题解决后，约一分钟内会自动再次保存。",
    );
  });

  it.each([
    [
      "a command not found, with the environment the back end appends",
      'failed to start `npxx`: No such file or directory; effectiveEnvironment={"effectivePathPreview":["/usr/bin"],"hostShell":"/bin/bash"}',
      "找不到程序“npxx”。请检查命令：拼写是否正确，或填写完整路径。",
      "The program “npxx” was not found. Check the command: its spelling, or its full path.",
      "failed to start `npxx`: No such file or directory",
    ],
    [
      "a command that may not run",
      "failed to start `/opt/srv`: Permission denied",
      "没有权限运行程序“/opt/srv”。请检查命令，以及这个文件是否允许运行。",
      "The program “/opt/srv” may not be run (permission denied). Check the command, and that the file may be run.",
      "failed to start `/opt/srv`: Permission denied",
    ],
    [
      "an MCP server that quits as it starts",
      "MCP server `quits` exited with status 1 while starting (MCP stdio server returned no framed response); it will be restarted on the next call",
      "MCP 服务“quits”一启动就退出了（退出状态 1）。请检查它的命令和参数；在终端里运行这条命令可以看到它退出的原因。",
      "The MCP server “quits” stopped as soon as it started (exit status 1). Check its command and arguments; run the command in a terminal to see why it stops.",
      "MCP server `quits` exited with status 1 while starting (MCP stdio server returned no framed response); it will be restarted on the next call",
    ],
    [
      "a program the back end found to be no MCP server, though it ended it",
      "MCP server `notmcp` exited with status 0 while starting (the server did not answer the handshake as an MCP server (Method not found: initialize)); it will be restarted on the next call",
      "程序启动了，但它没有像 MCP 服务那样应答。",
      "The program started, but it did not answer as an MCP server.",
      "MCP server `notmcp` exited with status 0 while starting (the server did not answer the handshake as an MCP server (Method not found: initialize)); it will be restarted on the next call",
    ],
    [
      "git failing to clone, its output and the staging folder only in the details",
      "git clone -- file:///nowhere/repo.git /home/u/.agents/skills/.install-staging/repo-1-2 failed with status exit status: 128\nstdout:\n\nstderr:\nfatal: '/nowhere/repo.git' does not appear to be a git repository",
      "没能获取仓库“file:///nowhere/repo.git”。请检查地址，并确认仓库存在、你有权读取。",
      "The repository “file:///nowhere/repo.git” could not be fetched. Check the address, and that the repository exists and you may read it.",
      "git clone -- file:///nowhere/repo.git /home/u/.agents/skills/.install-staging/repo-1-2 failed with status exit status: 128\nstdout:\n\nstderr:\nfatal: '/nowhere/repo.git' does not appear to be a git repository",
    ],
  ])("tells %s in the page's words, once", (_name, text, zh, en, details) => {
    for (const [language, what] of [["zh-CN", zh], ["en", en]] as const) {
      setLanguage(language);
      const told = errorSentences(errorFacts(refused(text)));
      expect([told.what, told.details]).toEqual([what, details]);
      expect(errorText(refused(text))).toBe(what);
    }
  });

  it("never shows the environment a start failure carries, nor a key in it", () => {
    const text = 'spawn failed: Exec format error; effectiveEnvironment={"env":{"API_TOKEN":"sk-secret-1"}}';
    for (const error of [refused(text), { success: false, message: text }, { detail: text }]) {
      const told = errorSentences(errorFacts(error));
      expect(JSON.stringify(told)).not.toMatch(/sk-secret|effectiveEnvironment/);
    }
    expect(errorSentences(errorFacts(refused(text))).details).toBe("spawn failed: Exec format error");
  });

  it("knows a picker closed without a choice from any other refusal", () => {
    expect([refused("未选择文件"), refused("未选择文件夹"), "未选择文件", refused("文件不存在")].map(nothingPicked)).toEqual([true, true, true, false]);
    // A dialog the user closed: the kind says so, whatever the words.
    expect([new IpcError("x", "cancelled", "User canceled."), new IpcError("x", "handler", "User canceled?")].map(nothingPicked)).toEqual([true, false]);
  });
});
