// The page's channel table held against the real program: every channel the page names
// is served by `vantor --headless` (none comes back as a channel it does not know), and
// for a sample of channels, answers the program really gives fit the answer types the
// page reads them as, checked by the TypeScript compiler against the table itself.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import ts from "typescript";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createTempHome, frontendDir, startBackend, type HeadlessBackend, type TempHome } from "./harness";

const kTable = path.join(frontendDir, "src", "ipc", "channels.ts");

// The names of the table, as the compiler reads them.
function tableNames(): string[] {
  const source = ts.createSourceFile(kTable, fs.readFileSync(kTable, "utf8"), ts.ScriptTarget.ES2022, true);
  const table = source.statements.find((node): node is ts.InterfaceDeclaration => ts.isInterfaceDeclaration(node) && node.name.text === "Channels");
  if (!table) throw new Error("no Channels interface in the channel table");
  return table.members.map((member) => {
    if (!member.name || !ts.isStringLiteral(member.name)) throw new Error(`a row of the channel table is not named by a string: ${member.getText(source)}`);
    return member.name.text;
  });
}

// Channels that act outside the test's home even when the request makes no sense to them:
// the desktop's opener, a file dialog, the network, a listening daemon, a model call.
// They are asked nothing here; their screens' own tests drive them.
const kActsOutside = new Set([
  "app:check-update",
  "app:open-release-page",
  "app:open-path",
  "logs:open-dir",
  "file:show-in-folder",
  "file:save-as",
  "settings:pick-workspace-dir",
  "manuscripts:pick-richpost-export-path",
  "vantor-auth:send-sms-code",
  "vantor-auth:login-sms",
  "skills:install-from-repo",
  "skills:market-install",
  "skills:marketplace",
  "plugins:install-marketplace",
  "plugins:marketplace",
  "ai:detect-protocol",
  "llm-readiness:refresh",
  "assistant:daemon-start",
  "chat:send-message",
  "kestrix:profile:onboarding-turn",
]);

// The sample: requests as the page sends them, whose answers are read back and checked.
// Each request is checked against the table's request type in the same compile.
const kSample: [string, unknown][] = [
  ["app:get-version", {}],
  ["app:startup-migration-status", {}],
  ["db:get-settings", {}],
  ["logs:get-status", {}],
  ["logs:get-recent", { limit: 20 }],
  ["auth:get-state", {}],
  ["llm-readiness:get-state", {}],
  ["ai-model-manager:snapshot", {}],
  ["mcp:list", {}],
  ["mcp:roots", { serverId: "mcp-sample" }],
  ["mcp:oauth-status", { serverId: "mcp-sample" }],
  ["mcp:elicitation-pending", {}],
  ["memory:list", { limit: 100 }],
  ["memory:search", { query: "sample", limit: 50 }],
  ["memory:maintenance-status", {}],
  ["skills:list", { includeBody: false }],
  ["plugins:list", {}],
  ["team-runtime:list-sessions", {}],
  ["review:dockets:list", {}],
  ["chat:get-runtime-state", "session-that-does-not-exist"],
  ["kestrix:runner-list-scheduled", {}],
  ["kestrix:task-list", {}],
  ["kestrix:profile:onboarding-status", {}],
  ["knowledge:list-page", { limit: 200 }],
  ["knowledge:get-index-status", {}],
  ["knowledge:docs:list", {}],
  ["media:list", { limit: 200 }],
  ["cover:list", {}],
  ["generation:list-jobs", { limit: 50 }],
  ["manuscripts:list", {}],
  ["assistant:daemon-status", {}],
];

// Where the compiler finds the page's modules and the types they use.
function compilerOptions(): ts.CompilerOptions {
  const config = ts.readConfigFile(path.join(frontendDir, "tsconfig.json"), ts.sys.readFile);
  return { ...ts.parseJsonConfigFileContent(config.config, ts.sys, frontendDir).options, noEmit: true };
}

// The compiler's complaints about `answers` read as the table's types.
function typeProblems(answers: { channel: string; request: unknown; answer: unknown }[], folder: string): string[] {
  const file = path.join(folder, "answers.ts");
  const lines = [
    `import type { AnswerOf, ChannelName, RequestOf } from ${JSON.stringify(kTable.replace(/\.ts$/, ""))};`,
    // The answers are written as constant literals: read-only, of their literal types, and
    // held to the table's types member by member, with members the table does not name
    // passed over (as the page passes them over).
    "type Frozen<T> = T extends (infer U)[] ? readonly Frozen<U>[] : T extends object ? { readonly [K in keyof T]: Frozen<T[K]> } : T;",
    "declare function fits<C extends ChannelName>(channel: C, request: Frozen<RequestOf<C>>, answer: Frozen<AnswerOf<C>>): void;",
    ...answers.flatMap(({ channel, request, answer }, n) => [
      `const request${n} = ${JSON.stringify(request)} as const;`,
      `const answer${n} = ${JSON.stringify(answer)} as const;`,
      `fits(${JSON.stringify(channel)}, request${n}, answer${n});`,
    ]),
  ];
  fs.writeFileSync(file, lines.join("\n") + "\n");
  const program = ts.createProgram([file], compilerOptions());
  const source = program.getSourceFile(file)!;
  return [...program.getSyntacticDiagnostics(source), ...program.getSemanticDiagnostics(source)].map((problem) => {
    const where = problem.start === undefined ? 0 : source.getLineAndCharacterOfPosition(problem.start).line;
    const call = lines[where] ?? "";
    return `${call.slice(0, 200)}\n  ${ts.flattenDiagnosticMessageText(problem.messageText, "\n  ")}`;
  });
}

describe("the page's channel table", () => {
  let home: TempHome;
  let backend: HeadlessBackend;
  let folder: string;

  beforeAll(async () => {
    home = createTempHome();
    backend = await startBackend({ home });
    folder = fs.mkdtempSync(path.join(os.tmpdir(), "channel-table-"));
  });
  afterAll(async () => {
    await backend?.stop();
    home?.remove();
    if (folder) fs.rmSync(folder, { recursive: true, force: true });
  });

  it("names only channels the program serves", async () => {
    const names = tableNames();
    expect(names.length).toBeGreaterThan(100);
    const unknown: string[] = [];
    for (const channel of names) {
      if (kActsOutside.has(channel)) continue;
      // A request of the wrong kind: refused or taken as empty by the channel, but never
      // met with "no such channel" by the dispatcher.
      const answers = [await backend.request("ipc_invoke", { channel, payload: 0 })];
      if (answers[0]!.errorKind === "unknown_channel") answers.push(await backend.request("ipc_send", { channel, payload: 0 }));
      if (answers.every((answer) => answer.errorKind === "unknown_channel")) unknown.push(channel);
    }
    expect(unknown).toEqual([]);
    // Every channel left out here is still a row of the table.
    expect([...kActsOutside].filter((channel) => !names.includes(channel))).toEqual([]);
  });

  it("reads real answers as the types the table gives them", async () => {
    const names = tableNames();
    // Something in the lists, so their rows are checked as well as their wrappers.
    await backend.invoke("mcp:add", { name: "sample", command: "true", enabled: false, approvalMode: "always" });
    await backend.invoke("memory:add", { content: "a sample memory", type: "fact", tags: ["sample"] });
    const answers: { channel: string; request: unknown; answer: unknown }[] = [];
    for (const [channel, request] of kSample) {
      expect(names, `the sample names ${channel}, which is not in the table`).toContain(channel);
      const answer = await backend.request("ipc_invoke", { channel, payload: request });
      expect(answer.error, `${channel} failed: ${answer.error}`).toBeUndefined();
      answers.push({ channel, request, answer: answer.ok });
    }
    expect(typeProblems(answers, folder)).toEqual([]);
  });
});
