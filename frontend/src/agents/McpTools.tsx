import { useState } from "react";
import { t } from "../i18n";
import type { McpListed, McpServer } from "../ipc/agents";
import { Banner, Button, Checkbox, useSubmit } from "../ui";
import { exposureNote, initialChoice, saveToolChoice } from "./mcpStore";

export function Listed({ title, items }: { title: string; items: McpListed[] }) {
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

// Which of the server's tools the agent may call. All of them until the user narrows it;
// a server with many tools is easier for the model to use when only the needed ones are
// on.
export function ToolChoice({ server, tools }: { server: McpServer; tools: McpListed[] }) {
  const [chosen, setChosen] = useState<Set<string>>(() => initialChoice(server, tools));
  const { busy, error, run } = useSubmit();
  const [saved, setSaved] = useState(false);
  if (tools.length === 0) return null;

  const choose = (name: string, checked: boolean) => {
    setSaved(false);
    setChosen((current) => {
      const next = new Set(current);
      if (checked) next.add(name);
      else next.delete(name);
      return next;
    });
  };
  const save = async () => {
    setSaved(false);
    await run(async () => {
      await saveToolChoice(server, tools, chosen);
      setSaved(true);
    });
  };

  return (
    <fieldset className="agents-listed">
      <legend>{t("agents.mcp.count", { what: t("agents.mcp.tools"), count: tools.length })}</legend>
      {chosen.size > 0 ? <p className="agents-listed__note">{exposureNote(chosen.size)}</p> : null}
      <ul className="agents-listed__choices">
        {tools.map((tool) => (
          <li key={tool.name}>
            <Checkbox
              checked={chosen.has(tool.name)}
              onChange={(checked) => choose(tool.name, checked)}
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
