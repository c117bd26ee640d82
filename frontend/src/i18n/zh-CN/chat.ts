// 聊天界面的文字。
export const chat = {
  "chat.title": "对话",
} as const;
