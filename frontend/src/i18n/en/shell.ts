import type { shell as zh } from "../zh-CN/shell";

export const shell: Record<keyof typeof zh, string> = {
  "shell.nav.chat": "Chat",
  "shell.nav.knowledge": "Knowledge",
  "shell.nav.manuscripts": "Manuscripts",
  "shell.nav.media": "Media",
  "shell.nav.kestrix": "Kestrix",
  "shell.nav.agents": "Agents & tools",
  "shell.nav.settings": "Settings",
  "shell.notBuilt": "This area is not built yet.",
};
