// Every catalog, one file per area and language. zh-CN is the reference: the English
// files must name the same keys, which the type of each English catalog checks.
import { chat as zhChat } from "./zh-CN/chat";
import { setup as zhSetup } from "./zh-CN/setup";
import { shell as zhShell } from "./zh-CN/shell";
import { chat as enChat } from "./en/chat";
import { setup as enSetup } from "./en/setup";
import { shell as enShell } from "./en/shell";

export const zhCN = { ...zhShell, ...zhSetup, ...zhChat };
export type MessageKey = keyof typeof zhCN;
export const en: Record<MessageKey, string> = { ...enShell, ...enSetup, ...enChat };
