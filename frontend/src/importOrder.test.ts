// The import-order check must refuse what it exists to refuse: a planted import from the
// channel layer into a screen, a screen reaching sideways into another, a screen calling
// the back end by channel name past the typed functions, and a cycle.
// Each case cruises a small tree under a temporary folder with the project's own rules.
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { afterAll, describe, expect, it } from "vitest";

const frontend = resolve(__dirname, "..");
const cruiser = join(frontend, "node_modules", ".bin", "depcruise");
const work = mkdtempSync(join(tmpdir(), "import-order-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));
// One cruise starts a program of its own: seconds on a loaded machine.
const kCruiseTimeout = 60_000;

function violations(files: Record<string, string>): string[] {
  const root = mkdtempSync(join(work, "tree-"));
  cpSync(join(frontend, "tsconfig.json"), join(root, "tsconfig.json"));
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), text);
  }
  let out: string;
  try {
    out = execFileSync(cruiser, ["src", "--config", join(frontend, ".dependency-cruiser.cjs"), "--output-type", "json"], {
      cwd: root,
      encoding: "utf8",
    });
  } catch (error) {
    // Violations make the program exit non-zero; the report is still on its output.
    out = (error as { stdout: string }).stdout;
  }
  const report = JSON.parse(out) as { summary: { violations: { rule: { name: string }; from: string; to: string }[] } };
  return report.summary.violations.map((v) => `${v.rule.name}: ${v.from} -> ${v.to}`);
}

describe("the page's import order", () => {
  it.each([
    ["a channel module importing a screen", { "src/ipc/chat.ts": 'import { x } from "../chat/store";\nexport const y = x;\n' }, "import-order ^src/ipc/"],
    ["a shared control importing a screen", { "src/ui/Button.tsx": 'import { x } from "../chat/store";\nexport const y = x;\n' }, "import-order ^src/ui/"],
    ["a screen importing the shell", { "src/chat/store.ts": 'import { App } from "../app/App";\nexport const x = App;\n', "src/app/App.tsx": "export const App = 1;\n" }, "import-order ^src/chat/"],
    ["a screen calling a channel by name", { "src/agents/McpRoots.tsx": 'import { invoke } from "../ipc/core";\nexport const y = invoke;\n', "src/ipc/core.ts": "export const invoke = 1;\n" }, "raw-calls-only-in-ipc"],
    ["the shell calling a channel by name", { "src/app/App.tsx": 'import { send } from "../ipc/core";\nexport const y = send;\n', "src/ipc/core.ts": "export const send = 1;\n" }, "raw-calls-only-in-ipc"],
    ["a screen importing a screen beside it", { "src/video/List.tsx": 'import { x } from "../chat/store";\nexport const y = x;\n' }, "import-order ^src/video/"],
  ])("refuses %s", (_name, planted, rule) => {
    const found = violations({ "src/chat/store.ts": "export const x = 1;\n", ...planted });
    expect(found.some((line) => line.startsWith(rule))).toBe(true);
  }, kCruiseTimeout);

  it("refuses a cycle inside one folder", () => {
    const found = violations({
      "src/chat/a.ts": 'import { b } from "./b";\nexport const a = b;\n',
      "src/chat/b.ts": 'import { a } from "./a";\nexport const b = () => a;\n',
    });
    expect(found.some((line) => line.startsWith("no-cycles"))).toBe(true);
  }, kCruiseTimeout);

  it("lets a loop through a type-only import pass", () => {
    const found = violations({
      "src/ipc/table.ts": 'import type { Answer } from "./agents";\nexport interface Table { a: Answer }\n',
      "src/ipc/agents.ts": 'import type { Table } from "./table";\nexport interface Answer { n: number }\nexport const read = (t: Table) => t.a;\n',
    });
    expect(found).toEqual([]);
  }, kCruiseTimeout);

  it("lets a screen use the channels, the shared controls and the app's state", () => {
    const found = violations({
      "src/ipc/chat.ts": "export const send = 1;\n",
      "src/ui/Button.tsx": "export const Button = 1;\n",
      "src/app/live.ts": 'import { send } from "../ipc/chat";\nexport const live = send;\n',
      "src/chat/store.ts": 'import { send } from "../ipc/chat";\nimport { Button } from "../ui/Button";\nimport { live } from "../app/live";\nexport const x = [send, Button, live];\n',
    });
    expect(found).toEqual([]);
  }, kCruiseTimeout);
});
