// The client under test for the MCP conformance suite: the suite starts this with its
// server's URL as the last argument and the scenario's name in MCP_CONFORMANCE_SCENARIO.
// It starts a real `vantor --headless` in a throw-away home and does what a creator does
// in the MCP panel: add the server as streamable HTTP, test it, sign in when the program
// says the server needs it, list its tools and call each one, through the program's own
// channels. Everything the suite checks is what the program sends to the server (and to
// its authorization server); this script only plays the user.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";

const url = process.argv.at(-1);
const scenario = process.env.MCP_CONFORMANCE_SCENARIO ?? "";
const binary = process.env.VANTOR_BINARY;
if (!binary || !url?.startsWith("http")) {
  console.error("usage: VANTOR_BINARY=… node adapter.mjs <server url>");
  process.exit(2);
}

function createHome() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vantor-conformance-"));
  const home = path.join(root, "home");
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local", "share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local", "state"),
    TMPDIR: path.join(root, "tmp"),
    // Sign-in pages open in the tests' browser, which follows the suite's authorization
    // server to the program's answer address; the program offers this client metadata
    // document to authorization servers that accept one.
    VANTOR_BROWSER: `${process.execPath} ${fileURLToPath(new URL("../fixtures/oauth_browser.mjs", import.meta.url))}`,
    VANTOR_MCP_CLIENT_METADATA_URL: "https://conformance-test.local/client-metadata.json",
  };
  for (const dir of Object.values(env)) fs.mkdirSync(dir, { recursive: true });
  return { root, home, env };
}

// The back end spoken to in its JSON-lines protocol: answers matched by id, events kept.
class Backend {
  constructor(home) {
    this.nextId = 1;
    this.pending = new Map();
    this.events = [];
    this.child = spawn(binary, ["--headless"], {
      cwd: home.home,
      env: { PATH: process.env.PATH ?? "/usr/bin:/bin", LANG: process.env.LANG ?? "C.UTF-8", ...home.env },
      stdio: ["pipe", "pipe", "pipe"],
    });
    this.child.stdin.on("error", () => {});
    this.child.stderr.on("data", (chunk) => process.stderr.write(chunk));
    readline.createInterface({ input: this.child.stdout }).on("line", (line) => this.take(line));
    this.exited = new Promise((resolve) => this.child.once("exit", resolve));
  }

  take(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      return;
    }
    if (typeof message.event === "string") {
      this.events.push(message);
      if (message.event === "mcp:elicitation-required") this.answerForm(message.payload?.elicitation);
      return;
    }
    const settle = this.pending.get(message.id);
    if (settle) {
      this.pending.delete(message.id);
      settle(message);
    }
  }

  // A server's form during a call: the user accepts it as the page shows it, filled in
  // with the form's defaults, through the channel the page answers with.
  answerForm(form) {
    if (!form?.id) return;
    void this.invoke("mcp:elicitation-answer", { id: form.id, action: "accept", content: form.content ?? {} }).then(
      (answer) => log("mcp:elicitation-answer", answer),
    );
  }

  invoke(channel, payload) {
    const id = this.nextId++;
    const answer = new Promise((resolve) => this.pending.set(id, resolve));
    this.child.stdin.write(JSON.stringify({ id, command: "ipc_invoke", args: { channel, payload } }) + "\n");
    return answer;
  }

  async close() {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill("SIGKILL"), 10_000);
    await this.exited;
    clearTimeout(timer);
  }
}

function log(step, answer) {
  console.log(`${step}: ${JSON.stringify(answer).slice(0, 2000)}`);
}

// Arguments a user would give a tool: each property's default, else a plain value of
// its type, so that every listed tool can be called.
function argumentsFor(tool) {
  const properties = tool?.inputSchema?.properties ?? {};
  const args = {};
  for (const [name, schema] of Object.entries(properties)) {
    if (schema && "default" in schema) args[name] = schema.default;
    else if (schema?.type === "number" || schema?.type === "integer") args[name] = 1;
    else if (schema?.type === "boolean") args[name] = true;
    else if (schema?.type === "string") args[name] = "conformance";
  }
  return args;
}

// A client the server's owner gave the user, where the scenario has one.
const context = JSON.parse(process.env.MCP_CONFORMANCE_CONTEXT ?? "{}");

// The user's part of a sign-in: when the program says the server needs one (it never
// starts one by itself), the user chooses Sign in, entering the client they were given.
// The program limits how often a server may ask for more access; this bound only keeps
// a faulty program from looping here.
let signIns = 0;
async function signInWhenAsked(serverId) {
  const status = await backend.invoke("mcp:oauth-status", { serverId });
  log("mcp:oauth-status", status);
  if (!status.ok?.signInNeeded || signIns >= 5) return false;
  signIns += 1;
  const payload = { serverId };
  if (context.client_id) payload.clientId = context.client_id;
  if (context.client_secret) payload.clientSecret = context.client_secret;
  if (context.private_key_pem) payload.clientPrivateKey = context.private_key_pem;
  // A workload's identity token is a file its platform keeps (owner-only); the user
  // names the file.
  if (context.valid_jwt) payload.workloadTokenFile = workloadTokenFile(context.valid_jwt);
  // An organisation's sign-in: the identity assertion it issued the user, and its
  // identity provider with the client this program is there.
  if (context.idp_id_token) {
    payload.identityAssertion = context.idp_id_token;
    payload.identityProvider = context.idp_issuer;
    payload.identityProviderClientId = context.idp_client_id;
  }
  const answer = await backend.invoke("mcp:sign-in", payload);
  log("mcp:sign-in", answer);
  return answer.ok?.success === true;
}


function workloadTokenFile(token) {
  const file = path.join(home.root, "workload-token");
  fs.writeFileSync(file, token, { mode: 0o600 });
  return file;
}

// Some scenarios say which arguments the user gives which tool; those are typed in as
// given instead of the plain values above.
function scenarioArguments() {
  return new Map((context.toolCalls ?? []).map((call) => [call.name, call.arguments ?? {}]));
}

// The schema-preservation scenario asks the user to hand one tool's input schema, as the
// program listed it, back to the server through its echo tool.
function echoedSchemaArguments(tool, tools) {
  if (scenario !== "json-schema-2020-12-preservation" || tool.name !== "json_schema_echo") return undefined;
  const focal = tools.find((candidate) => candidate?.name === "json_schema_2020_12_tool");
  return focal ? { schema: focal.inputSchema } : undefined;
}

const given = scenarioArguments();
const home = createHome();
const backend = new Backend(home);
let status = 0;
try {
  const added = await backend.invoke("mcp:add", {
    name: "conformance",
    transport: "streamable-http",
    url,
    toolTimeoutMs: 20_000,
  });
  log("mcp:add", added);
  const serverId = added.ok?.server?.id;
  if (!serverId) throw new Error(`mcp:add failed: ${JSON.stringify(added)}`);
  log("mcp:test", await backend.invoke("mcp:test", { serverId }));
  if (await signInWhenAsked(serverId)) log("mcp:test", await backend.invoke("mcp:test", { serverId }));
  let listed = await backend.invoke("mcp:list-tools", { serverId });
  log("mcp:list-tools", listed);
  if (!listed.ok?.success && (await signInWhenAsked(serverId))) {
    listed = await backend.invoke("mcp:list-tools", { serverId });
    log("mcp:list-tools", listed);
  }
  const tools = listed.ok?.response?.result?.tools ?? [];
  for (const tool of tools) {
    const name = tool?.name;
    if (typeof name !== "string") continue;
    const call = () =>
      backend.invoke("mcp:call", {
        serverId,
        method: "tools/call",
        params: { name, arguments: given.get(name) ?? echoedSchemaArguments(tool, tools) ?? argumentsFor(tool) },
      });
    let called = await call();
    log(`mcp:call ${name}`, called);
    while (!called.ok?.success && (await signInWhenAsked(serverId))) {
      called = await call();
      log(`mcp:call ${name}`, called);
    }
  }
} catch (error) {
  console.error(`${scenario}: ${error instanceof Error ? error.message : String(error)}`);
  status = 1;
} finally {
  await backend.close();
  fs.rmSync(home.root, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
}
process.exit(status);
