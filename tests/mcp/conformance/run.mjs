// Runs the MCP conformance suite's client scenarios against `vantor --headless` (through
// adapter.mjs) and fails when a scenario's outcome differs from expected-failures.yml:
// a scenario failing that is not listed there, or one listed that now passes (so the
// list only ever shrinks as the client learns the newer revisions).
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../../..");
const suite = path.join(root, ".cache/mcp-conformance/node_modules/@modelcontextprotocol/conformance/dist/index.js");
if (!fs.existsSync(suite)) {
  console.error("The MCP conformance suite is not installed; run scripts/setup to install it.");
  process.exit(1);
}
if (!process.env.VANTOR_BINARY) {
  console.error("VANTOR_BINARY must name the built vantor program.");
  process.exit(1);
}

const output = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-conformance-results-"));
const scenario = process.argv[2];
const selection = scenario ? ["--scenario", scenario] : ["--suite", "all", "--expected-failures", path.join(here, "expected-failures.yml")];
const run = spawnSync(
  process.execPath,
  [
    "--import", path.join(here, "node20-register.mjs"),
    suite, "client",
    "--command", `${process.execPath} ${path.join(here, "adapter.mjs")}`,
    ...selection,
    // Each scenario starts its own program; on a loaded machine that takes a while.
    "--timeout", "90000",
    "-o", output,
  ],
  { stdio: "inherit", env: { ...process.env, NO_COLOR: "1" } },
);
fs.rmSync(output, { recursive: true, force: true });
process.exit(run.status ?? 1);
