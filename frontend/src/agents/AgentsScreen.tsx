import type { ReactNode } from "react";
import { useRouteParams } from "../app/routes";
import { t, type MessageKey } from "../i18n";
import { GroupedArea } from "../ui";
import { McpPanel } from "./McpPanel";
import { MemoryPanel } from "./MemoryPanel";
import { SkillsPanel } from "./SkillsPanel";
import { TeamsPanel } from "./TeamsPanel";
import "../setup/setup.css";
import "../settings/settings.css";
import "./agents.css";

// What the agent may use, each in its own group.
const groups: { id: string; label: MessageKey; render: () => ReactNode }[] = [
  { id: "mcp", label: "agents.group.mcp", render: () => <McpPanel /> },
  { id: "skills", label: "agents.group.skills", render: () => <SkillsPanel /> },
  { id: "memory", label: "agents.group.memory", render: () => <MemoryPanel /> },
  { id: "teams", label: "agents.group.teams", render: () => <TeamsPanel /> },
];

export function AgentsScreen() {
  const open = useRouteParams().get("group");
  return (
    <GroupedArea
      area="agents"
      title={t("shell.nav.agents")}
      navLabel={t("agents.group.nav")}
      groups={groups.map((group) => ({ ...group, label: t(group.label) }))}
      open={open}
    />
  );
}
