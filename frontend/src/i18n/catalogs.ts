// Every catalog, one file per area and language. zh-CN is the reference: the English
// files must name the same keys, which the type of each English catalog checks.
import { chat as zhChat } from "./zh-CN/chat";
import { shell as zhShell } from "./zh-CN/shell";
import { chat as enChat } from "./en/chat";
import { shell as enShell } from "./en/shell";

export const zhCN = { ...zhShell, ...zhChat };
export type MessageKey = keyof typeof zhCN;
export const en: Record<MessageKey, string> = { ...enShell, ...enChat };
