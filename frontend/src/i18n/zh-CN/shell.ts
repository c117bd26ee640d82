// 应用框架的文字：导航、主题、语言。
export const shell = {
  "shell.nav.chat": "对话",
  "shell.nav.knowledge": "知识库",
  "shell.nav.manuscripts": "稿件",
  "shell.nav.media": "媒体",
  "shell.nav.kestrix": "Kestrix",
  "shell.nav.agents": "智能体与工具",
  "shell.nav.settings": "设置",
  "shell.notBuilt": "这一部分还在建设中，暂不可用。",
} as const;
