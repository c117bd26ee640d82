import type { chat as zh } from "../zh-CN/chat";

export const chat: Record<keyof typeof zh, string> = {
  "chat.title": "Chat",
};
