import { useState } from "react";
import { t } from "../i18n";
import { approvalModeOf, type McpApprovalMode, type McpList, type McpServer, type McpTestResult } from "../ipc/agents";
import { Banner, Button, Dialog, ErrorNotice, SelectField, StatusBadge } from "../ui";
import { modes, removeServer, setEnabled, setMode, testServer, transports, whereOf } from "./mcpStore";
import { McpRoots } from "./McpRoots";
import { McpSignIn } from "./McpSignIn";
import { Listed, ToolChoice } from "./McpTools";
import { useAction } from "./useAction";

function ServerStatus({ server, list, failed }: { server: McpServer; list: McpList; failed: boolean }) {
  const session = list.sessions.find((item) => item.serverId === server.id);
  if (!server.enabled) return <StatusBadge tone="neutral">{t("agents.mcp.disabled")}</StatusBadge>;
  if (failed) return <StatusBadge tone="error">{t("agents.mcp.failed")}</StatusBadge>;
  if (session) return <StatusBadge tone="ok">{t("agents.mcp.connected", { tools: session.toolCount })}</StatusBadge>;
  return <StatusBadge tone="neutral">{t("agents.mcp.idle")}</StatusBadge>;
}

// The revision the live session speaks, and a warning when renewing the session (the
// server had lost it) settled on another one than before.
function SessionRevision({ server, list }: { server: McpServer; list: McpList }) {
  const session = list.sessions.find((item) => item.serverId === server.id);
  if (!server.enabled || !session?.protocolVersion) return null;
  return (
    <>
      <p className="agents-item__where">{t("agents.mcp.revision", { revision: session.protocolVersion })}</p>
      {session.revisionChangedFrom ? (
        <Banner tone="warning">
          {t("agents.mcp.revisionChanged", { before: session.revisionChangedFrom, now: session.protocolVersion })}
        </Banner>
      ) : null}
    </>
  );
}

function TestResult({ server, test }: { server: McpServer; test: McpTestResult }) {
  return (
    <div className="agents-test" role="region" aria-label={t("agents.mcp.testResult", { name: server.name })}>
      <p>
        {t("agents.mcp.tested", { tools: test.tools.length, resources: test.resources.length + test.templates.length, prompts: test.prompts.length })}
        {test.revision ? <span className="agents-item__where"> {t("agents.mcp.revision", { revision: test.revision })}</span> : null}
      </p>
      <ToolChoice server={server} tools={test.tools} />
      <Listed title={t("agents.mcp.resources")} items={[...test.resources, ...test.templates]} />
      <Listed title={t("agents.mcp.prompts")} items={test.prompts} />
    </div>
  );
}

export function ServerRow({ server, list }: { server: McpServer; list: McpList }) {
  const [test, setTest] = useState<McpTestResult | undefined>();
  const [confirmRemove, setConfirmRemove] = useState(false);
  const { busy, error, failure, failed, run } = useAction();

  return (
    <li className="agents-item" aria-labelledby={`mcp-${server.id}`}>
      <div className="agents-item__head">
        <h3 id={`mcp-${server.id}`}>{server.name}</h3>
        <ServerStatus server={server} list={list} failed={failed} />
      </div>
      <p className="agents-item__where">
        <span>{t(transports.find((item) => item.value === server.transport)?.label ?? "agents.mcp.transport.stdio")}</span>{" "}
        <code>{whereOf(server)}</code>
      </p>
      <SessionRevision server={server} list={list} />
      <div className="agents-item__actions">
        <SelectField label={t("agents.mcp.mode")} value={approvalModeOf(server)}
          choices={modes.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => void run("mode", () => setMode(server, event.target.value as McpApprovalMode))} />
        <div className="setup-form__actions">
          <Button busy={busy === "test"} disabled={!server.enabled}
            onClick={() => void run("test", async () => setTest(await testServer(server)))}>
            {t("agents.mcp.test")}
          </Button>
          <Button busy={busy === "enable"} onClick={() => void run("enable", () => setEnabled(server, !server.enabled))}>
            {server.enabled ? t("agents.mcp.disable") : t("agents.mcp.enable")}
          </Button>
          <Button variant="danger" onClick={() => setConfirmRemove(true)}>
            {t("agents.mcp.remove")}
          </Button>
        </div>
      </div>
      <McpSignIn server={server} list={list} lastError={error} />
      <McpRoots server={server} />
      {/* What failed and what to do; the back end's own words only behind the details. */}
      {failed ? <ErrorNotice error={failure} /> : null}
      {test ? <TestResult server={server} test={test} /> : null}
      <Dialog open={confirmRemove} title={t("agents.mcp.removeTitle", { name: server.name })} onClose={() => setConfirmRemove(false)}
        actions={
          <Button variant="danger" onClick={() => {
            setConfirmRemove(false);
            void run("remove", () => removeServer(server));
          }}>
            {t("agents.mcp.remove")}
          </Button>
        }>
        <p>{t("agents.mcp.removeBody")}</p>
      </Dialog>
    </li>
  );
}
