import { t, type MessageKey } from "./index";

// Texts the back end sends only as words, never with a code: its default titles, fixed
// status sentences and refusals. Each is matched exactly (or by its fixed prefix, the rest
// being a name or a path the page keeps, or around a number) and shown in the page's
// language; any other text is the back end's own and is returned as it came, for
// `ui/errors.ts` to judge. Read at render time, so a language switch follows.
// The title of a round whose answer is shown but could not be written to disk: the question
// and its answer are both kept, so sending the question again would ask it twice.
// A save refused because the file is not UTF-8 text: the editor showed it empty, and
// saving over it would replace words the user never saw.
export const kNotShownAsText = "这篇稿件无法作为 UTF-8 文本读取，编辑器没有显示原文；为免覆盖原文，本次保存没有写入";

// Why a text file of a knowledge folder was not indexed: no encoding reads it as text.
export const kUnreadableEncoding =
  "无法识别这个文本文件的编码：它既不是 UTF-8、UTF-16，也不是 GBK、GB18030 等能读出的文字编码，可能已损坏或并非文本文件";

export const kAnswerNotSavedTitle = "回答已显示，但没能保存到磁盘，请释放磁盘空间或检查数据文件夹";

const kFixed: Record<string, MessageKey> = {
  "New Chat": "chat.newChat",
  "Tracked Folder": "backend.knowledge.trackedFolder",
  "Imported Files": "backend.knowledge.importedFiles",
  "Obsidian Vault": "backend.knowledge.obsidianVault",
  "Vantor memory maintenance has not run yet.": "backend.memory.notRunYet",
  "Kestrix runner is idle.": "backend.kestrix.runnerIdle",
  // The title of a run whose task is no longer there to name it.
  "Orphaned execution": "backend.kestrix.orphanedRun",
  // A manuscript with no words to make a short video of.
  "稿件里没有可以转成视频的文字": "manuscripts.editor.nothingForVideo",
  // A calendar move refused because the task changed since the page read it.
  "这个任务已在别处修改，请刷新后再试": "kestrix.calendar.changedElsewhere",
  "Path is outside manuscripts root": "backend.manuscripts.outsideRoot",
  "Not a manuscript package": "backend.manuscripts.notPackage",
  // The source check's and the readiness check's refusals of a source with no address.
  "请先填写 API Base URL": "ui.error.missing_base_url",
  "API Base URL is required": "ui.error.missing_base_url",
  // A refusal that carried no reason of its own.
  "操作失败": "ui.error.other",
  "连接成功": "backend.connected",
  // The step the program takes by itself before it makes several pictures.
  "Preflight skill activation before multi-image generation": "backend.toolCall.preflight",
  // The names a model source is given when it is saved without one.
  "Local LLM": "backend.source.local",
  "Custom API": "backend.source.custom",
  // A command's request for more permission, and why it asks.
  "CLI 需要额外权限": "backend.cli.title",
  "CLI 执行需要额外权限后才能继续。": "backend.cli.needsMore",
  "命令需要额外确认": "backend.cli.dangerous",
  "将写入工作区外路径": "backend.cli.outside",
  "将访问敏感路径": "backend.cli.sensitive",
  "需要网络访问": "backend.cli.network",
  "将执行全局安装": "backend.cli.globalInstall",
  "请求提升权限（sudo/doas）": "backend.cli.elevated",
  "cli escalation denied by user": "chat.approval.deniedByYou",
  // Refusals a user meets in the manuscripts, the video editor and the knowledge base.
  "名称不能以“.”开头": "backend.refused.hiddenName",
  // A voice job sent before its model was chosen.
  "TTS model is not configured; choose a TTS model in Settings first": "backend.refused.noTtsModel",
  "voice clone target TTS model is not configured; choose a TTS model in Settings first": "backend.refused.noTtsModel",
  "voice clone model is not configured; choose a voice clone model in Settings first": "backend.refused.noVoiceCloneModel",
  [kNotShownAsText]: "backend.refused.notText",
  [kUnreadableEncoding]: "backend.knowledge.unreadableEncoding",
  "这篇稿件已在别处删除或移走，本次保存没有写入": "backend.refused.removedElsewhere",
  "platform is required": "backend.refused.platformRequired",
  "目标位置已存在同名文件或文件夹": "backend.refused.nameTaken",
  "Target package already exists": "backend.refused.nameTaken",
  "不能移动到自身或子文件夹内": "backend.refused.moveIntoItself",
  "不能删除稿件根目录": "backend.refused.deleteRoot",
  "目标父路径不是文件夹": "backend.refused.notFolder",
  "移动源不存在": "backend.refused.moveGone",
  "Not a video manuscript package": "backend.refused.notVideo",
  "Only empty tracks can be deleted": "backend.refused.trackNotEmpty",
  "At least one track per media kind must remain": "backend.refused.lastTrack",
  "Media asset not found": "backend.refused.mediaGone",
  // An upload of a diagnostic report when no diagnostics service is set up.
  "No diagnostics report endpoint configured": "backend.refused.noReportService",
  "Source file not found": "backend.refused.sourceGone",
  "没有可写入时间轴的字幕片段": "backend.refused.noSubtitles",
  "当前只支持对音频/视频素材片段识别字幕": "backend.refused.notSpeechClip",
  "转写结果为空": "backend.refused.noSpeech",
  "未配置音频转写服务，请先在设置中填写 transcription endpoint/model。": "backend.refused.noTranscription",
  "笔记不存在": "backend.refused.noteGone",
  // A picture to import that is missing, or lies outside the workspace.
  "未找到可用图片源": "backend.refused.noImage",
  // A chat renamed after another window deleted it.
  "session not found": "backend.refused.sessionGone",
  // The sign-in service answered a code without signing the user in (most often a wrong
  // or expired code).
  "登录结果缺少 access_token": "backend.refused.notSignedIn",
  // A chat run's failure titles, for the failures no kind of the page's covers.
  "余额不足，请及时充值": "backend.run.balance",
  "API Key 无效或已失效，请检查模型源的密钥": "backend.run.badKey",
  "登陆失效，请重新登陆": "backend.run.signedOut",
  "API 权限受限，请检查密钥、额度或模型权限": "backend.run.forbidden",
  "执行恢复失败": "backend.run.recovery",
  "工具执行失败": "backend.run.tool",
  "流式响应中断": "backend.run.cutOff",
  "请求参数不兼容": "backend.run.invalidRequest",
  "工作区数据异常": "backend.run.workspace",
  [kAnswerNotSavedTitle]: "backend.run.notSaved",
  "执行异常": "ui.error.other",
  // The built-in post themes' names.
  "默认主题": "backend.theme.default",
  "薄荷清透": "backend.theme.mint",
};

const kSpaceSource = /^(Imported Files|Tracked Folder|Obsidian Vault) \u00b7 [^\u00b7]+$/;

const kPrefixed: Array<{ prefix: string; key: MessageKey; name: string }> = [
  { prefix: "Interactive tool call: ", key: "backend.toolCall", name: "name" },
  { prefix: "Export path is not allowed: ", key: "backend.manuscripts.exportNotAllowed", name: "path" },
  { prefix: "将写入工作区外路径: ", key: "backend.cli.outsidePaths", name: "paths" },
  // A file added to the knowledge base that cannot be copied in, named by its path.
  { prefix: "文件不存在: ", key: "backend.refused.fileMissing", name: "path" },
  { prefix: "不是文件: ", key: "backend.refused.notAFile", name: "path" },
  { prefix: "文件无法读取: ", key: "backend.refused.fileUnreadable", name: "path" },
  { prefix: "文档源目录不存在: ", key: "backend.refused.folderMissing", name: "path" },
  // A picture or a video to import that is missing, not a file or not a picture.
  { prefix: "未找到可用的图片源: ", key: "backend.refused.noImageAt", name: "path" },
  { prefix: "未找到可用的视频源: ", key: "backend.refused.noVideoAt", name: "path" },
];

// Fixed texts around a name the back end fills in: an MCP server that speaks only protocol
// revisions this program lacks (the revision named is the server's own text), or that
// needs the user to sign in, or to sign in again for more access.
const kNamed: Array<{ pattern: RegExp; key: MessageKey; name: string }> = [
  {
    pattern: /^MCP server (?:chose protocol revision|speaks only protocol revision) (.+?), which this program does not speak \(/,
    key: "backend.mcp.unknownRevision",
    name: "revision",
  },
  { pattern: /^MCP server “(.+)” needs you to sign in: choose Sign in beside it in the MCP panel$/, key: "backend.mcp.signInNeeded", name: "name" },
  { pattern: /^MCP server “(.+)” needs more access for this \(.*\): sign in to it again in the MCP panel$/, key: "backend.mcp.moreAccess", name: "name" },
  // A folder the user chose for a server that is not one of the workspace.
  { pattern: /^`(.+)` is outside the workspace$/, key: "backend.mcp.rootOutside", name: "folder" },
  { pattern: /^`(.+)` is not a folder$/, key: "backend.mcp.rootNotFolder", name: "folder" },
  // A voice clone whose sample file is not there (the rest of the sentence is the system's).
  { pattern: /^failed to read voice sample metadata (.+): No such file or directory(?: \(os error 2\))?$/s, key: "backend.refused.sampleMissing", name: "path" },
  // A knowledge text file whose byte order mark names an encoding its bytes are not in.
  { pattern: /^文件开头标明它是 (\S+) 编码，但其中有不符合这种编码的字节，无法读取$/, key: "backend.knowledge.markBelied", name: "encoding" },
  // The settings folder that cannot be made, so no setting can be saved.
  {
    pattern: /^无法保存设置：设置文件夹“(.+)”无法创建（.*）。请确认它的上级文件夹存在、是文件夹并且可以写入，然后重试。$/s,
    key: "backend.refused.settingsFolder",
    name: "folder",
  },
  // A workspace folder the settings refused, nothing of the save kept.
  {
    pattern: /^无法把“(.+)”用作工作区：它不是文件夹，或无法在里面写入。请另选一个文件夹。$/s,
    key: "backend.refused.workspaceUnusable",
    name: "folder",
  },
];

// An MCP server's sign-in that failed or a signed-in server that still refuses, by the
// back end's fixed words; the named groups are what the page keeps (a server's name, the
// user's own path, the service's error code). The service's own description is not told
// where it follows what was sent (a token refusal), only its code. The last entry catches
// the rarer sign-in failures, whose reason is kept as said.
const kSignIn: Array<{ pattern: RegExp; key: MessageKey }> = [
  { pattern: /^MCP server “(?<name>.+)” keeps refusing this program's proof of its sign-in$/, key: "backend.mcp.proofRefused" },
  { pattern: /^MCP server “(?<name>.+)” refused this even with the access it granted at sign-in \(.*\)$/, key: "backend.mcp.refusedAnyway" },
  { pattern: /^the sign-in service did not sign you in: (?<reason>.+)$/s, key: "backend.mcp.signIn.refused" },
  { pattern: /^the sign-in service refused the token request: use_dpop_nonce\b/, key: "backend.mcp.signIn.nonceRefused" },
  { pattern: /^the sign-in service refused the token request: (?<code>[^:]+)/, key: "backend.mcp.signIn.tokenRefused" },
  {
    pattern: /^your identity provider did not vouch for you to this server \((?:the sign-in service refused the token request: )?(?<code>[^:)]*)/,
    key: "backend.mcp.signIn.providerRefused",
  },
  { pattern: /^the workload identity token file (?<path>.+) cannot be read: /s, key: "backend.mcp.signIn.workloadUnreadable" },
  { pattern: /^the workload identity token file (?<path>.+) holds no token$/s, key: "backend.mcp.signIn.workloadEmpty" },
  { pattern: /^this MCP server signs in with an identity from your organisation or your workload: /, key: "backend.mcp.signIn.needsOtherWay" },
  { pattern: /^this MCP server's sign-in service takes no identity assertion: /, key: "backend.mcp.signIn.noAssertions" },
  { pattern: /^name your organisation's identity provider /, key: "backend.mcp.signIn.providerMissing" },
  { pattern: /^this MCP server signs programs in with a client ID and secret from its owner: /, key: "backend.mcp.signIn.clientNeeded" },
  { pattern: /^the sign-in service does not let this program register itself: /, key: "backend.mcp.signIn.noRegistration" },
  { pattern: /^the browser did not come back with the sign-in in time$/, key: "backend.mcp.signIn.timedOut" },
  { pattern: /^the sign-in was stopped$/, key: "backend.mcp.signIn.stopped" },
  { pattern: /^this MCP server's address is not https: /, key: "backend.mcp.signIn.notHttps" },
  { pattern: /^(?:could not open the browser|the browser command failed)/, key: "backend.mcp.signIn.noBrowser" },
  {
    pattern: /^(?<reason>(?:the sign-in (?:service|answer)|the MCP server's description|the MCP server names no sign-in|your identity provider) .+)$/s,
    key: "backend.mcp.signIn.failed",
  },
];

// What went wrong when the back end ran a program for the user: a command that would not
// start, an MCP server that quit as it started, git failing to fetch a repository. Its
// words name internals (a staging folder, git's own output), so the page says what failed
// and what to do; the back end's words stay for the details.
const kRunFailures: Array<{ pattern: RegExp; told: (match: RegExpExecArray) => string }> = [
  {
    pattern: /^failed to start `(.+?)`: (.*)$/s,
    told: ([, command = "", reason = ""]) =>
      /No such file or directory/.test(reason)
        ? t("backend.run.commandNotFound", { command })
        : /Permission denied/.test(reason)
          ? t("backend.run.commandDenied", { command })
          : t("backend.run.commandNotStarted", { command }),
  },
  {
    pattern: /^MCP server `(.+?)` exited with status (\d+) while starting /s,
    told: ([, name = "", status = ""]) => t("backend.mcp.quitAtStart", { name, status: Number(status) }),
  },
  {
    pattern: /^MCP server `(.+?)` was killed by signal (\d+)[^)]*\) while starting /s,
    told: ([, name = "", signal = ""]) => t("backend.mcp.killedAtStart", { name, signal }),
  },
  {
    pattern: /^MCP server `(.+?)` did not finish starting within /s,
    told: ([, name = ""]) => t("backend.mcp.slowStart", { name }),
  },
  {
    pattern: /^git clone (?:--\S+ )*-- (\S+) \S+ failed with status /s,
    told: ([, url = ""]) => t("backend.skills.cloneFailed", { url }),
  },
  {
    pattern: /^git clone (?:--\S+ )*-- (\S+) \S+ timed out after /s,
    told: ([, url = ""]) => t("backend.skills.cloneSlow", { url }),
  },
  { pattern: /^failed to run git /s, told: () => t("backend.skills.noGit") },
];

// A program's failure the page can tell in its words (and say what to do), or undefined.
export function runFailure(text: string): string | undefined {
  for (const { pattern, told } of kRunFailures) {
    const match = pattern.exec(text.trim());
    if (match) return told(match);
  }
  return undefined;
}

// Fixed texts around a number: a post page's default label ("第 3 页").
const kNumbered: Array<{ pattern: RegExp; key: MessageKey; name: string }> = [
  { pattern: /^第 (\d+) 页$/, key: "manuscripts.pages.page", name: "number" },
];

function fixedText(text: string): string | undefined {
  const fixed = kFixed[text.trim()];
  if (fixed) return t(fixed);
  for (const { pattern, key, name } of kNumbered) {
    const match = pattern.exec(text.trim());
    if (match) return t(key, { [name]: Number(match[1]) });
  }
  for (const { pattern, key, name } of kNamed) {
    const match = pattern.exec(text.trim());
    if (match) return t(key, { [name]: match[1] ?? "" });
  }
  for (const { pattern, key } of kSignIn) {
    const match = pattern.exec(text.trim());
    if (match) return t(key, { ...match.groups });
  }
  for (const { prefix, key, name } of kPrefixed) {
    if (text.startsWith(prefix)) return t(key, { [name]: text.slice(prefix.length) });
  }
  return undefined;
}

export function backendText(text: string): string;
export function backendText(text: string | null | undefined): string | null | undefined;
export function backendText(text: string | null | undefined): string | null | undefined {
  if (!text) return text;
  return told(text) ?? text;
}

// A text the page knows, in its words; undefined for any other. Several fixed reasons joined
// into one, by the back end ("需要网络访问；将写入工作区外路径: /x") or by the page (" · "), are
// told part by part when every part is one the page knows.
function told(text: string): string | undefined {
  const whole = fixedText(text);
  if (whole !== undefined) return whole;
  // A source the program named by its kind and the space it was added in ("Imported Files
  // · default"): the space's id is the program's own, so only the kind is told.
  const source = kSpaceSource.exec(text);
  if (source) return fixedText(source[1]!);
  for (const [by, join] of [["；", t("backend.join")], [" · ", " · "]] as const) {
    const parts = text.split(by);
    if (parts.length < 2) continue;
    const each = parts.map(told);
    if (each.every((part) => part !== undefined)) return each.join(join);
  }
  return undefined;
}

// The coordinator the back end adds to every team by itself is named "总监" whatever the
// page's language; that name is shown in the page's words. A member the creator named
// (even the coordinator, renamed) keeps the name given.
export const kDefaultCoordinatorName = "总监";
export function memberName(member: { displayName: string; sourceKind?: string }): string {
  return member.sourceKind === "team_coordinator" && member.displayName === kDefaultCoordinatorName ? t("agents.teams.coordinatorName") : member.displayName;
}

// A failure that a later attempt cannot mend by itself: the sample file of a voice clone
// that is not there. The job may still be queued to try again, but it reads as failed.
export function cannotMendByRetry(error: string): boolean {
  return /^failed to read voice sample metadata .+: No such file or directory/s.test(error.trim());
}

// A session's title: the back end's default ("New Chat" in any ASCII case, as it
// recognises it itself) reads as the page's own words for a new chat.
export function sessionTitle(title: string): string {
  return title.trim().toLowerCase() === "new chat" ? t("chat.newChat") : title;
}

// A knowledge index stage, named by its code; the back end's label only for a stage the
// page does not know.
const kLanes = new Set(["discovery", "canonical_parse", "text_index", "citation_anchor", "visual_index", "retry_queue"]);

export function laneLabel(code: string, label: string): string {
  return kLanes.has(code) ? t(`backend.lane.${code}` as MessageKey) : label;
}

// A diagnostic report, by what made it: an unclean end found at start-up and a crash say so
// in the page's words (a crash's own line, where it stopped, stays in the report for whoever
// reads it); a report of another kind keeps the summary it was given. Its trigger and state are
// codes, named here.
const kReportTriggers = new Set(["startup_recovery", "user_feedback", "panic"]);
const kReportStates = new Set(["pending", "uploaded"]);

export function reportSummary(report: { trigger: string; summary: string }): string {
  if (report.trigger === "startup_recovery") return t("backend.diagnostics.uncleanShutdown");
  if (report.trigger === "panic") return t("backend.diagnostics.panic");
  return backendText(report.summary);
}

export function reportTrigger(trigger: string): string {
  return kReportTriggers.has(trigger) ? t(`backend.report.trigger.${trigger}` as MessageKey) : trigger;
}

export function reportState(status: string): string {
  return kReportStates.has(status) ? t(`backend.report.status.${status}` as MessageKey) : status;
}

// Why a chat model cannot be used yet, from the reason code the readiness check answers.
const kReadinessReasons = ["missing_source", "official_auth_required", "missing_api_key", "missing_base_url", "missing_model"];

export function reasonText(reason: string): string {
  return kReadinessReasons.includes(reason) ? t(`readiness.reason.${reason}` as MessageKey) : reason;
}

// Where an installed skill comes from, by the scope code the skill list answers.
const kSkillScopes = new Set(["user", "workspace", "builtin"]);

export function skillScope(scope: string): string {
  return kSkillScopes.has(scope) ? t(`backend.skillScope.${scope}` as MessageKey) : scope;
}

// A review's risk, by the level code it carries.
const kRiskLevels = new Set(["low", "medium", "high"]);

export function riskLevel(level: string): string {
  return kRiskLevels.has(level) ? t(`backend.risk.${level}` as MessageKey) : level;
}

// A post's platform version, by the state code its bindings carry; a new version is a
// draft. A state written there by something else shows as it was written.
const kVariantStates = new Set(["draft"]);

export function variantStatus(status: string): string {
  return kVariantStates.has(status) ? t(`backend.variantStatus.${status}` as MessageKey) : status;
}

// The profile interview's replies: fixed lines (its questions, hints and progress) joined
// by line breaks. Each line the page knows is told in its language; any other line (none
// today) is kept as it came.
const kInterviewLines: Record<string, MessageKey> = {
  "在开始创作前，我们先做一次个性化设定（只需 1-2 分钟）。": "backend.interview.intro",
  "1/5 先定一下我的协作风格。你希望当前 AI 在对话里更偏向哪种风格？例如：高执行、强结构、温和陪跑、直接批判。": "backend.interview.q1",
  "2/5 你的核心创作目标是什么？例如：涨粉、获客、卖课、品牌影响力。可以写主目标 + 次目标。": "backend.interview.q2",
  "3/5 你的目标用户是谁？请描述人群画像（年龄/职业/痛点/预算/期待）。": "backend.interview.q3",
  "4/5 你主要做哪些内容赛道？以及偏好的笔记结构（如：清单体、教程体、案例体、复盘体）。": "backend.interview.q4",
  "5/5 最后确认表达风格和边界：你希望文案语气、禁用词、合规边界、发布频率、成功指标分别是什么？": "backend.interview.q5",
  "你也可以回复“跳过”使用默认配置，后续随时可再改。": "backend.interview.skipHint",
  "你也可以回复“跳过”直接使用默认配置。": "backend.interview.skipHintLater",
  "我需要你先回答这个设定问题：": "backend.interview.answerFirst",
  "已按默认配置完成设定，并写入当前空间档案。现在可以直接给我创作目标。": "backend.interview.skipped",
  "设定完成。我已经更新了 Agent/Soul/identity/user/CreatorProfile 档案。接下来直接告诉我你的创作目标即可。": "backend.interview.finished",
};

export function interviewText(text: string): string {
  return text
    .split("\n")
    .map((line) => {
      const known = kInterviewLines[line.trim()];
      if (known) return t(known);
      // The back end closes this one with an ASCII parenthesis.
      const recorded = /^已记录（(\d+)\/(\d+)[)）]。$/.exec(line.trim());
      return recorded ? t("backend.interview.recorded", { answered: Number(recorded[1]), total: Number(recorded[2]) }) : line;
    })
    .join("\n");
}
