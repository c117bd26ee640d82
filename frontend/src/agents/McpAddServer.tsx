import { useState, type FormEvent } from "react";
import { t, type MessageKey } from "../i18n";
import type { McpApprovalMode, McpTransport } from "../ipc/agents";
import { Banner, Button, SelectField, TextAreaField, TextField, useSubmit } from "../ui";
import { addServer, draftProblem, emptyDraft, modes, transports, type ServerDraft } from "./mcpStore";

// The field each refusal of the draft is about.
const kProblemField: Partial<Record<MessageKey, "name" | "command" | "url">> = {
  "agents.mcp.nameInvalid": "name",
  "agents.mcp.commandRequired": "command",
  "agents.mcp.urlRequired": "url",
};

export function AddServer() {
  const [draft, setDraft] = useState<ServerDraft>(emptyDraft);
  const { busy, error, setError, run } = useSubmit();
  // A refused draft says why at the field it is about, which takes the focus; the server's
  // own refusals stay under the form.
  const [problem, setProblem] = useState<MessageKey>();
  const edit = (change: Partial<ServerDraft>) => {
    setProblem(undefined);
    setDraft((current) => ({ ...current, ...change }));
  };
  const fieldError = (field: "name" | "command" | "url") =>
    problem && kProblemField[problem] === field ? t(problem) : undefined;

  async function submit(event: FormEvent) {
    event.preventDefault();
    setError(undefined);
    const refused = draftProblem(draft);
    setProblem(refused);
    if (refused) {
      const field = kProblemField[refused];
      if (field) document.querySelector<HTMLElement>(`[name="mcp-${field}"]`)?.focus();
      else setError(() => t(refused));
      return;
    }
    await run(async () => {
      await addServer(draft);
      // The choices stay as they were, for the next server of the same kind.
      edit({ name: "", command: "", args: "", url: "", cwd: "" });
    });
  }

  return (
    <details className="agents-add">
      <summary>{t("agents.mcp.add")}</summary>
      <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
        <TextField label={t("agents.mcp.name")} name="mcp-name" value={draft.name} autoComplete="off" spellCheck={false}
          hint={t("agents.mcp.nameHint")} error={fieldError("name")} onChange={(event) => edit({ name: event.target.value })} />
        <SelectField label={t("agents.mcp.transport")} name="mcp-transport" value={draft.transport}
          choices={transports.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => edit({ transport: event.target.value as McpTransport })} />
        {draft.transport === "stdio" ? (
          <>
            <TextField label={t("agents.mcp.command")} name="mcp-command" value={draft.command} spellCheck={false}
              autoComplete="off" error={fieldError("command")} onChange={(event) => edit({ command: event.target.value })} />
            <TextAreaField id="mcp-args" label={t("agents.mcp.args")} name="mcp-args" rows={3} value={draft.args}
              spellCheck={false} hint={t("agents.mcp.argsHint")} onChange={(event) => edit({ args: event.target.value })} />
            <TextField label={t("agents.mcp.cwd")} name="mcp-cwd" value={draft.cwd} spellCheck={false} autoComplete="off"
              onChange={(event) => edit({ cwd: event.target.value })} />
          </>
        ) : (
          <TextField label={t("agents.mcp.url")} name="mcp-url" type="url" value={draft.url} spellCheck={false}
            autoComplete="off" error={fieldError("url")} onChange={(event) => edit({ url: event.target.value })} />
        )}
        <SelectField label={t("agents.mcp.mode")} name="mcp-mode" value={draft.mode}
          choices={modes.map((item) => ({ value: item.value, label: t(item.label) }))}
          onChange={(event) => edit({ mode: event.target.value as McpApprovalMode })} />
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
