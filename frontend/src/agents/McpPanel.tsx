import { useLive } from "../app/live";
import { t } from "../i18n";
import { Banner, errorText } from "../ui";
import { AddServer } from "./McpAddServer";
import { ServerRow } from "./McpServerRow";
import { mcpServers } from "./mcpStore";

// The MCP servers the agent may call: what each runs or reaches, whether it is on, how
// its calls are approved, and a test that connects and lists what it offers.
export function McpPanel() {
  const { value: list, error } = useLive(mcpServers);
  return (
    <section className="setup-section" aria-labelledby="mcp-heading">
      <h2 id="mcp-heading">{t("agents.group.mcp")}</h2>
      <p className="setup-section__intro">{t("agents.mcp.intro")}</p>
      <AddServer />
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {list === undefined ? (
        <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : list.servers.length === 0 ? (
        <p className="setup-section__intro">{t("agents.mcp.none")}</p>
      ) : (
        <ul className="agents-list">
          {list.servers.map((server) => (
            <ServerRow key={server.id} server={server} list={list} />
          ))}
        </ul>
      )}
    </section>
  );
}
