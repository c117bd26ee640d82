import { useEffect, useState, type FormEvent } from "react";
import { t, type MessageKey } from "../i18n";
import {
  addMcpServer,
  approvalModeOf,
  enabledToolsOf,
  listMcpServers,
  removeMcpServer,
  setMcpApprovalMode,
  setMcpEnabledTools,
  setMcpServerEnabled,
  testMcpServer,
  type McpApprovalMode,
  type McpList,
  type McpListed,
  type McpServer,
  type McpTestResult,
  type McpTransport,
} from "../ipc/agents";
import { Banner, Button, Checkbox, Dialog, errorText, SelectField, StatusBadge, TextField, useSubmit } from "../ui";

const transports: { value: McpTransport; label: MessageKey }[] = [
  { value: "stdio", label: "agents.mcp.transport.stdio" },
  { value: "streamable-http", label: "agents.mcp.transport.http" },
  { value: "sse", label: "agents.mcp.transport.sse" },
];
const modes: { value: McpApprovalMode; label: MessageKey }[] = [
  { value: "always", label: "agents.mcp.mode.always" },
  { value: "destructive", label: "agents.mcp.mode.destructive" },
  { value: "never", label: "agents.mcp.mode.never" },
];

// The arguments of a command, one per line, so an argument may hold spaces.
export function argumentsOf(text: string): string[] {
  return text
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

function AddServer({ onAdded }: { onAdded: () => void }) {
  const [name, setName] = useState("");
  const [transport, setTransport] = useState<McpTransport>("stdio");
  const [command, setCommand] = useState("");
  const [args, setArgs] = useState("");
  const [url, setUrl] = useState("");
  const [cwd, setCwd] = useState("");
  const [mode, setMode] = useState<McpApprovalMode>("destructive");
  const { busy, error, setError, run } = useSubmit();

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(undefined);
    if (!/^[A-Za-z0-9_-]+$/.test(name.trim())) return setError(t("agents.mcp.nameInvalid"));
    const local = transport === "stdio";
    if (local && command.trim() === "") return setError(t("agents.mcp.commandRequired"));
    if (!local && !/^https?:\/\//.test(url.trim())) return setError(t("agents.mcp.urlRequired"));
    await run(async () => {
      await addMcpServer({
        name: name.trim(),
        transport,
        ...(local ? { command: command.trim(), args: argumentsOf(args) } : { url: url.trim() }),
        ...(local && cwd.trim() ? { cwd: cwd.trim() } : {}),
        enabled: true,
        approvalMode: mode,
      });
      setName("");
      setCommand("");
      setArgs("");
      setUrl("");
      setCwd("");
      onAdded();
    });
  }

  return (
    <details className="agents-add">
      <summary>{t("agents.mcp.add")}</summary>
      <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
        <TextField label={t("agents.mcp.name")} name="mcp-name" value={name} autoComplete="off" spellCheck={false}
          hint={t("agents.mcp.nameHint")} onChange={(event) => setName(event.target.value)} />
        <SelectField label={t("agents.mcp.transport")} name="mcp-transport" value={transport}
          choices={transports.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => setTransport(event.target.value as McpTransport)} />
        {transport === "stdio" ? (
          <>
            <TextField label={t("agents.mcp.command")} name="mcp-command" value={command} spellCheck={false}
              autoComplete="off" onChange={(event) => setCommand(event.target.value)} />
            <div className="ui-field">
              <label htmlFor="mcp-args">{t("agents.mcp.args")}</label>
              <textarea id="mcp-args" name="mcp-args" rows={3} value={args} spellCheck={false}
                onChange={(event) => setArgs(event.target.value)} />
              <p className="ui-field__hint">{t("agents.mcp.argsHint")}</p>
            </div>
            <TextField label={t("agents.mcp.cwd")} name="mcp-cwd" value={cwd} spellCheck={false} autoComplete="off"
              onChange={(event) => setCwd(event.target.value)} />
          </>
        ) : (
          <TextField label={t("agents.mcp.url")} name="mcp-url" type="url" value={url} spellCheck={false}
            autoComplete="off" onChange={(event) => setUrl(event.target.value)} />
        )}
        <SelectField label={t("agents.mcp.mode")} name="mcp-mode" value={mode}
          choices={modes.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => setMode(event.target.value as McpApprovalMode)} />
        {error ? <Banner tone="error">{error}</Banner> : null}
        <div className="setup-form__actions">
          <Button type="submit" variant="primary" busy={busy}>
            {t("agents.mcp.addSubmit")}
          </Button>
        </div>
      </form>
    </details>
  );
}

function Listed({ title, items }: { title: string; items: McpListed[] }) {
  if (items.length === 0) return null;
  return (
    <div className="agents-listed">
      <h4>{t("agents.mcp.count", { what: title, count: items.length })}</h4>
      <ul>
        {items.map((item, index) => (
          <li key={`${item.name}-${index}`}>
            <code>{item.name}</code>
            {item.description ? <span className="agents-listed__description"> {item.description}</span> : null}
          </li>
        ))}
      </ul>
    </div>
  );
}

// How many MCP tools a chat shows the model directly, over all enabled servers together
// (the back end's default; a chat may set its own). Past it the model finds the others
// through tool search and can still call them in the same turn.
const kDirectMcpToolBudget = 24;

// Which of the chosen tools the model sees directly in a chat, and why.
function exposureNote(count: number): string {
  const limit = String(kDirectMcpToolBudget);
  if (count <= kDirectMcpToolBudget) return t("agents.mcp.exposureAll", { count, limit });
  return t("agents.mcp.exposureSome", { limit, rest: count - kDirectMcpToolBudget });
}

// Which of the server's tools the agent may call. All of them until the user narrows it;
// a server with many tools is easier for the model to use when only the needed ones are
// on.
function ToolChoice({ server, tools, onSaved }: { server: McpServer; tools: McpListed[]; onSaved: () => void }) {
  const allowed = enabledToolsOf(server);
  const [chosen, setChosen] = useState<Set<string>>(
    () => new Set(allowed.length ? tools.map((tool) => tool.name).filter((name) => allowed.includes(name)) : tools.map((tool) => tool.name)),
  );
  const { busy, error, run } = useSubmit();
  const [saved, setSaved] = useState(false);
  if (tools.length === 0) return null;

  async function save() {
    setSaved(false);
    await run(async () => {
      const every = tools.every((tool) => chosen.has(tool.name));
      await setMcpEnabledTools(server, every ? [] : tools.map((tool) => tool.name).filter((name) => chosen.has(name)));
      setSaved(true);
      onSaved();
    });
  }

  return (
    <fieldset className="agents-listed">
      <legend>{t("agents.mcp.count", { what: t("agents.mcp.tools"), count: tools.length })}</legend>
      {chosen.size > 0 ? <p className="agents-listed__note">{exposureNote(chosen.size)}</p> : null}
      <ul>
        {tools.map((tool) => (
          <li key={tool.name}>
            <Checkbox
              checked={chosen.has(tool.name)}
              onChange={(checked) => {
                setSaved(false);
                setChosen((current) => {
                  const next = new Set(current);
                  if (checked) next.add(tool.name);
                  else next.delete(tool.name);
                  return next;
                });
              }}
              label={
                <>
                  <code>{tool.name}</code>
                  {tool.description ? <span className="agents-listed__description">{tool.description}</span> : null}
                </>
              }
            />
          </li>
        ))}
      </ul>
      <div className="setup-form__actions">
        <Button onClick={() => setChosen(new Set(tools.map((tool) => tool.name)))}>{t("agents.mcp.all")}</Button>
        <Button onClick={() => setChosen(new Set())}>{t("agents.mcp.noneChosen")}</Button>
        <Button variant="primary" busy={busy} disabled={chosen.size === 0} onClick={() => void save()}>
          {t("agents.mcp.saveTools")}
        </Button>
      </div>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {saved ? <Banner tone="success">{t("agents.mcp.toolsSaved")}</Banner> : null}
    </fieldset>
  );
}

function ServerRow({ server, list, onChanged }: { server: McpServer; list: McpList; onChanged: () => void }) {
  const session = list.sessions.find((item) => item.serverId === server.id);
  const [test, setTest] = useState<McpTestResult | undefined>();
  const [failure, setFailure] = useState("");
  const [busy, setBusy] = useState("");
  const [confirmRemove, setConfirmRemove] = useState(false);

  async function run(key: string, action: () => Promise<unknown>) {
    setBusy(key);
    setFailure("");
    try {
      await action();
      onChanged();
    } catch (reason) {
      setFailure(errorText(reason));
    } finally {
      setBusy("");
    }
  }

  const where = server.transport === "stdio" ? [server.command, ...(server.args ?? [])].filter(Boolean).join(" ") : server.url;
  return (
    <li className="agents-item" aria-labelledby={`mcp-${server.id}`}>
      <div className="agents-item__head">
        <h3 id={`mcp-${server.id}`}>{server.name}</h3>
        {!server.enabled ? (
          <StatusBadge tone="neutral">{t("agents.mcp.disabled")}</StatusBadge>
        ) : failure ? (
          <StatusBadge tone="error">{t("agents.mcp.failed")}</StatusBadge>
        ) : session ? (
          <StatusBadge tone="ok">{t("agents.mcp.connected", { tools: session.toolCount })}</StatusBadge>
        ) : (
          <StatusBadge tone="neutral">{t("agents.mcp.idle")}</StatusBadge>
        )}
      </div>
      <p className="agents-item__where">
        <span>{t(transports.find((item) => item.value === server.transport)?.label ?? "agents.mcp.transport.stdio")}</span>{" "}
        <code>{where}</code>
      </p>
      <div className="agents-item__actions">
        <SelectField label={t("agents.mcp.mode")} value={approvalModeOf(server)}
          choices={modes.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => void run("mode", () => setMcpApprovalMode(server, event.target.value as McpApprovalMode))} />
        <div className="setup-form__actions">
          <Button busy={busy === "test"} disabled={!server.enabled}
            onClick={() => void run("test", async () => setTest(await testMcpServer(server.id)))}>
            {t("agents.mcp.test")}
          </Button>
          <Button busy={busy === "enable"} onClick={() => void run("enable", () => setMcpServerEnabled(server.id, !server.enabled))}>
            {server.enabled ? t("agents.mcp.disable") : t("agents.mcp.enable")}
          </Button>
          <Button variant="danger" onClick={() => setConfirmRemove(true)}>
            {t("agents.mcp.remove")}
          </Button>
        </div>
      </div>
      {failure ? <Banner tone="error">{failure}</Banner> : null}
      {test ? (
        <div className="agents-test" role="region" aria-label={t("agents.mcp.testResult", { name: server.name })}>
          <p>
            {t("agents.mcp.tested", { tools: test.tools.length, resources: test.resources.length + test.templates.length, prompts: test.prompts.length })}
          </p>
          <ToolChoice server={server} tools={test.tools} onSaved={onChanged} />
          <Listed title={t("agents.mcp.resources")} items={[...test.resources, ...test.templates]} />
          <Listed title={t("agents.mcp.prompts")} items={test.prompts} />
        </div>
      ) : null}
      <Dialog open={confirmRemove} title={t("agents.mcp.removeTitle", { name: server.name })} onClose={() => setConfirmRemove(false)}
        actions={
          <Button variant="danger" onClick={() => {
            setConfirmRemove(false);
            void run("remove", () => removeMcpServer(server.id));
          }}>
            {t("agents.mcp.remove")}
          </Button>
        }>
        <p>{t("agents.mcp.removeBody")}</p>
      </Dialog>
    </li>
  );
}

// The MCP servers the agent may call: what each runs or reaches, whether it is on, how
// its calls are approved, and a test that connects and lists what it offers.
export function McpPanel() {
  const [list, setList] = useState<McpList | undefined>();
  const [error, setError] = useState("");
  const load = () =>
    listMcpServers().then(
      (value) => {
        setList(value);
        setError("");
      },
      (reason) => setError(errorText(reason)),
    );
  useEffect(() => void load(), []);

  return (
    <section className="setup-section" aria-labelledby="mcp-heading">
      <h2 id="mcp-heading">{t("agents.group.mcp")}</h2>
      <p className="setup-section__intro">{t("agents.mcp.intro")}</p>
      <AddServer onAdded={() => void load()} />
      {error ? <Banner tone="error">{error}</Banner> : null}
      {list === undefined ? (
        <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : list.servers.length === 0 ? (
        <p className="setup-section__intro">{t("agents.mcp.none")}</p>
      ) : (
        <ul className="agents-list">
          {list.servers.map((server) => (
            <ServerRow key={server.id} server={server} list={list} onChanged={() => void load()} />
          ))}
        </ul>
      )}
    </section>
  );
}
