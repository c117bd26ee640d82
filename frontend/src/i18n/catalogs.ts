// Every catalog, one file per area and language. zh-CN is the reference: the English
// files must name the same keys, which the type of each English catalog checks.
import { shell as zhShell } from "./zh-CN/shell";
import { setup as zhSetup } from "./zh-CN/setup";
import { chat as zhChat } from "./zh-CN/chat";
import { chatActions as zhChatActions } from "./zh-CN/chatActions";
import { knowledge as zhKnowledge } from "./zh-CN/knowledge";
import { manuscripts as zhManuscripts } from "./zh-CN/manuscripts";
import { media as zhMedia } from "./zh-CN/media";
import { video as zhVideo } from "./zh-CN/video";
import { kestrix as zhKestrix } from "./zh-CN/kestrix";
import { agents as zhAgents } from "./zh-CN/agents";
import { system as zhSystem } from "./zh-CN/system";
import { backend as zhBackend } from "./zh-CN/backend";
import { handoff as zhHandoff } from "./zh-CN/handoff";
import { chatFind as zhChatFind } from "./zh-CN/chatFind";
import { backup as zhBackup } from "./zh-CN/backup";
import { restore as zhRestore } from "./zh-CN/restore";
import { shell as enShell } from "./en/shell";
import { setup as enSetup } from "./en/setup";
import { chat as enChat } from "./en/chat";
import { chatActions as enChatActions } from "./en/chatActions";
import { knowledge as enKnowledge } from "./en/knowledge";
import { manuscripts as enManuscripts } from "./en/manuscripts";
import { media as enMedia } from "./en/media";
import { video as enVideo } from "./en/video";
import { kestrix as enKestrix } from "./en/kestrix";
import { agents as enAgents } from "./en/agents";
import { system as enSystem } from "./en/system";
import { backend as enBackend } from "./en/backend";
import { handoff as enHandoff } from "./en/handoff";
import { chatFind as enChatFind } from "./en/chatFind";
import { backup as enBackup } from "./en/backup";
import { restore as enRestore } from "./en/restore";

export const zhCN = {
  ...zhShell,
  ...zhSetup,
  ...zhChat,
  ...zhChatActions,
  ...zhKnowledge,
  ...zhManuscripts,
  ...zhMedia,
  ...zhVideo,
  ...zhKestrix,
  ...zhAgents,
  ...zhSystem,
  ...zhBackend,
  ...zhHandoff,
  ...zhChatFind,
  ...zhBackup,
  ...zhRestore,
};
export type MessageKey = keyof typeof zhCN;
export const en: Record<MessageKey, string> = {
  ...enShell,
  ...enSetup,
  ...enChat,
  ...enChatActions,
  ...enKnowledge,
  ...enManuscripts,
  ...enMedia,
  ...enVideo,
  ...enKestrix,
  ...enAgents,
  ...enSystem,
  ...enBackend,
  ...enHandoff,
  ...enChatFind,
  ...enBackup,
  ...enRestore,
};
