import { afterEach, describe, expect, it } from "vitest";
import { setLanguage } from "./index";
import { backendText, cannotMendByRetry, interviewText, laneLabel, memberName, reportSummary, sessionTitle, skillScope, variantStatus } from "./backendText";

afterEach(() => setLanguage("zh-CN"));

describe("the back end's fixed texts in the page's language", () => {
  it.each([
    ["Vantor memory maintenance has not run yet.", "记忆还没有整理过。", "The memories have not been tidied yet."],
    ["Kestrix runner is idle.", "Kestrix 运行器空闲。", "The Kestrix runner is idle."],
    ["Orphaned execution", "任务已不在的执行", "A run whose task is gone"],
    // A source named by its kind and the space it was added in: the space's id is not told.
    ["Imported Files · default", "导入的文件", "Imported files"],
    ["Tracked Folder · space-2", "追踪的文件夹", "Tracked folder"],
    ["Obsidian Vault · default", "Obsidian 库", "Obsidian vault"],
    ["Path is outside manuscripts root", "路径不在稿件目录内", "The path is outside the manuscripts folder"],
    ["Interactive tool call: Read · list", "请求使用工具：Read · list", "Asks to use the tool Read · list"],
    ["Preflight skill activation before multi-image generation", "生成多张图片前先启用配图技能", "Gets the picture skill ready before making several pictures"],
    ["Local LLM", "本地模型", "Local model"],
    ["Custom API", "自定义 API", "Custom API"],
    ["Export path is not allowed: /etc/x.md", "不允许导出到此路径：/etc/x.md", "Export to this path is not allowed: /etc/x.md"],
    ["API Base URL is required", "请先填写 API 地址。", "Enter the API address first."],
    ["请先填写 API Base URL", "请先填写 API 地址。", "Enter the API address first."],
    ["连接成功", "连接成功", "Connected"],
    ["CLI 需要额外权限", "命令需要额外权限", "The command needs more permission"],
    ["将写入工作区外路径 · 将写入工作区外路径: /tmp/a", "将写入工作区外路径 · 将写入工作区外路径：/tmp/a", "It writes outside the workspace · It writes outside the workspace: /tmp/a"],
    ["cli escalation denied by user", "你拒绝了这个请求", "you denied it"],
    [
      "failed to read voice sample metadata /home/a/my voice.wav: No such file or directory (os error 2)",
      "样本文件不存在：/home/a/my voice.wav",
      "The sample file does not exist: /home/a/my voice.wav",
    ],
    ["No diagnostics report endpoint configured", "没有设置接收报告的诊断服务，报告只保存在本机。", "No diagnostics service is set up to receive reports, so reports stay on this computer."],
    ["第 12 页", "第 12 页", "Page 12"],
    ["目标位置已存在同名文件或文件夹", "这个位置已有同名的文件或文件夹。", "A file or folder with this name is already there."],
    ["Only empty tracks can be deleted", "只能删除空的轨道。", "Only an empty track can be deleted."],
    ["TTS model is not configured; choose a TTS model in Settings first", "还没有设置语音合成模型，请在“设置 › 语音”里选一个。", "No speech model is set: choose one under Settings › Voice."],
    ["薄荷清透", "薄荷清透", "Clear mint"],
    // Why a knowledge text file was not indexed.
    [
      "无法识别这个文本文件的编码：它既不是 UTF-8、UTF-16，也不是 GBK、GB18030 等能读出的文字编码，可能已损坏或并非文本文件",
      "无法识别这个文本文件的编码：它既不是 UTF-8、UTF-16，也不是 GBK、GB18030 等能读出的文字编码，可能已损坏或并非文本文件。",
      "Its encoding could not be recognised: it is not UTF-8, UTF-16, GBK, GB18030 or another encoding that reads as text. The file may be damaged or not a text file.",
    ],
    [
      "文件开头标明它是 UTF-16LE 编码，但其中有不符合这种编码的字节，无法读取",
      "文件开头标明它是 UTF-16LE 编码，但其中有不符合这种编码的字节，无法读取。",
      "The file begins by saying it is in UTF-16LE, but it holds bytes that are not UTF-16LE, so it cannot be read.",
    ],
    ["session not found", "这个对话已经不存在了。", "This chat is no longer there."],
    // Paths the back end refused, the path kept as typed.
    ["文档源目录不存在: /nonexistent/folder", "文件夹“/nonexistent/folder”不存在或不是文件夹。请检查路径后重试。", "The folder “/nonexistent/folder” does not exist or is not a folder. Check the path and try again."],
    ["未找到可用图片源", "没有找到可用的图片。请确认文件存在且是图片，然后重试。", "No usable image was found there. Check that the file exists and is a picture, then try again."],
    ["未找到可用的图片源: /home/me/a b.txt", "“/home/me/a b.txt”不是可用的图片。请确认它存在且是图片文件，然后重试。", "No usable image at “/home/me/a b.txt”. Check that it exists and is a picture file, then try again."],
    [
      "无法把“/home/me/notes.txt”用作工作区：它不是文件夹，或无法在里面写入。请另选一个文件夹。",
      "无法把“/home/me/notes.txt”用作工作区：它不是文件夹，或无法在里面写入。请另选一个文件夹，工作区仍是原来的文件夹。",
      "“/home/me/notes.txt” cannot be the workspace: it is not a folder, or nothing can be written in it. Choose another folder; the workspace stays where it was.",
    ],
    [
      "登录结果缺少 access_token",
      "没有登录成功。请检查手机号和验证码（验证码可能已过期）后重试。",
      "You are not signed in. Check the phone number and the code (it may have expired), then try again.",
    ],
    [
      "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹",
      "这条回答已显示，但没能保存到磁盘。请释放磁盘空间或检查数据文件夹：问题解决后，约一分钟内会自动再次保存。",
      "This answer is shown but could not be saved to disk. Free some disk space or check the data folder: once that is fixed, it is saved again on its own within about a minute.",
    ],
    ["需要网络访问；将写入工作区外路径: /tmp/a, /tmp/b", "需要网络访问；将写入工作区外路径：/tmp/a, /tmp/b", "It needs the network; It writes outside the workspace: /tmp/a, /tmp/b"],
    [
      "MCP server chose protocol revision 2099-01-01, which this program does not speak (it speaks 2025-11-25, 2024-11-05)",
      "这个 MCP 服务器只支持协议版本 2099-01-01，Vantor 还不支持它。请升级服务器，或改用它支持的其他地址。",
      "This MCP server speaks only protocol revision 2099-01-01, which Vantor does not support yet. Update the server, or use another address it offers.",
    ],
    [
      "MCP server “tracker” needs you to sign in: choose Sign in beside it in the MCP panel",
      "MCP 服务器“tracker”需要登录：请在 MCP 设置里它的旁边点“登录”。",
      "The MCP server “tracker” needs you to sign in: choose Sign in beside it in the MCP settings.",
    ],
    // An MCP sign-in's failures: what to do, in the page's words; a token refusal keeps only
    // the service's code, not what its description may repeat of what was sent.
    [
      "MCP server “notes” keeps refusing this program's proof of its sign-in",
      "MCP 服务器“notes”不断要求 Vantor 重新证明绑定密钥的登录，并拒绝了每一次证明。请在 MCP 设置里退出登录后重新登录；仍不行时请联系服务器管理员。",
      "The MCP server “notes” keeps asking for a new proof of Vantor's key-bound sign-in and refuses each one. Sign out of it and sign in again in the MCP settings; if that does not help, tell the server's administrator.",
    ],
    [
      "the sign-in service refused the token request: invalid_grant: assertion eyJhbGciOiJFUzI1NiJ9.e30.c2ln expired",
      "登录服务拒绝向 Vantor 发放令牌（invalid_grant）。请检查填写的内容后重新登录。",
      "The sign-in service refused to give Vantor a token (invalid_grant). Check what you entered, then sign in again.",
    ],
    [
      "the sign-in service refused the token request: use_dpop_nonce",
      "登录服务不断要求 Vantor 重新证明密钥，并拒绝了每一次证明。请稍后重新登录；仍不行时请联系服务器管理员。",
      "The sign-in service keeps asking for a new proof of Vantor's key and refuses each one. Sign in again in a moment; if it goes on, tell the server's administrator.",
    ],
    [
      "your identity provider did not vouch for you to this server (the sign-in service refused the token request: invalid_target: no)",
      "你的身份提供方没有接受这个身份断言（invalid_target）。请检查身份断言、身份提供方地址和客户端 ID，或向管理员索取新的身份断言。",
      "Your identity provider did not accept the identity assertion (invalid_target). Check the assertion, the provider's address and its client ID, or ask your administrator for a new assertion.",
    ],
    [
      "the workload identity token file /run/secrets/token cannot be read: No such file or directory",
      "无法读取工作负载令牌文件 /run/secrets/token。请检查路径，以及 Vantor 是否有权读取该文件。",
      "The workload token file /run/secrets/token cannot be read. Check the path, and that Vantor may read the file.",
    ],
    [
      "the sign-in service at https://a.example describes itself as another service (https://b.example); sign-in stopped",
      "登录没有完成（the sign-in service at https://a.example describes itself as another service (https://b.example); sign-in stopped）。请重新登录；一直失败时请联系服务器管理员。",
      "The sign-in did not complete (the sign-in service at https://a.example describes itself as another service (https://b.example); sign-in stopped). Sign in again; if it keeps failing, tell the server's administrator.",
    ],
  ])("%s", (text, zh, en) => {
    expect(backendText(text)).toBe(zh);
    setLanguage("en");
    expect(backendText(text)).toBe(en);
  });

  it("keeps any other text, and an empty one, as the back end sent it", () => {
    expect(backendText("任务未找到")).toBe("任务未找到");
    expect(backendText("Path is outside manuscripts root, really")).toBe("Path is outside manuscripts root, really");
    expect(backendText("需要网络访问；别的原因")).toBe("需要网络访问；别的原因");
    expect(backendText(null)).toBeNull();
  });

  it("reads the back end's default session title in any case, and only that title", () => {
    expect(sessionTitle("new chat")).toBe("新对话");
    expect(sessionTitle("New Chat about cats")).toBe("New Chat about cats");
    setLanguage("en");
    expect(sessionTitle("New Chat")).toBe("New chat");
  });

  it("names a known index stage by its code, an unknown one by the back end's label", () => {
    setLanguage("en");
    expect(laneLabel("text_index", "文本索引")).toBe("Text index");
    expect(laneLabel("future_lane", "未来")).toBe("未来");
  });

  it("tells the start-up's crash report by its trigger, any other report by its summary", () => {
    expect(reportSummary({ trigger: "startup_recovery", summary: "Detected previous unclean shutdown" })).toBe("Vantor 上次没有正常退出。");
    expect(reportSummary({ trigger: "panic", summary: "panic at src/a.cpp:3: boom" })).toBe("Vantor 上次意外崩溃了。");
    expect(reportSummary({ trigger: "user_feedback", summary: "导出按钮没反应" })).toBe("导出按钮没反应");
  });

  it("names a skill's source by its scope code, an unknown scope as it came", () => {
    expect(skillScope("workspace")).toBe("工作区");
    setLanguage("en");
    expect([skillScope("user"), skillScope("builtin"), skillScope("team")]).toEqual(["your skills folder", "built in", "team"]);
  });
});

describe("a platform version's state", () => {
  it("reads in the page's words, and a state the page does not know as written", () => {
    expect([variantStatus("draft"), variantStatus("queued-by-hand")]).toEqual(["草稿", "queued-by-hand"]);
    setLanguage("en");
    expect([variantStatus("draft"), variantStatus("queued-by-hand")]).toEqual(["Draft", "queued-by-hand"]);
  });
});

describe("a team's coordinator and a voice sample that is not there", () => {
  it("names the coordinator the back end added in the page's words, and keeps any name the creator gave", () => {
    setLanguage("en");
    expect(memberName({ displayName: "总监", sourceKind: "team_coordinator" })).toBe("Director");
    expect(memberName({ displayName: "主编", sourceKind: "team_coordinator" })).toBe("主编");
    expect(memberName({ displayName: "总监", sourceKind: "user" })).toBe("总监");
    setLanguage("zh-CN");
    expect(memberName({ displayName: "总监", sourceKind: "team_coordinator" })).toBe("总监");
  });

  it("tells a missing sample file from a failure a later attempt may mend", () => {
    expect(cannotMendByRetry("failed to read voice sample metadata /a.wav: No such file or directory (os error 2)")).toBe(true);
    expect(cannotMendByRetry("failed to read voice sample metadata /a.wav: Permission denied (os error 13)")).toBe(false);
    expect(cannotMendByRetry("HTTP 503 upstream busy")).toBe(false);
  });
});

describe("the profile interview's replies", () => {
  it.each([
    ["已记录（2/5)。\n3/5 你的目标用户是谁？请描述人群画像（年龄/职业/痛点/预算/期待）。\n\n你也可以回复“跳过”直接使用默认配置。",
      "Noted (2/5).\n3/5 Who is your audience? Describe them (age, job, pain points, budget, expectations).\n\nYou can also choose Skip to use the default setup right away."],
    // A line the page does not know is kept as the back end wrote it, beside the ones it does.
    ["我需要你先回答这个设定问题：\n一个新问题", "Please answer this setup question first:\n一个新问题"],
  ])("tells %j line by line in English", (text, english) => {
    // In Chinese it reads as sent, the progress line's parentheses matched.
    expect(interviewText(text)).toBe(text.replace("（2/5)", "（2/5）"));
    setLanguage("en");
    expect(interviewText(text)).toBe(english);
  });
});
