// What the open session's menu does, on the session list and the conversation: each action
// said when done, its failure shown on the conversation's banner.
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import type { SessionSummary } from "../ipc/chat";
import { showToast } from "../ui";
import { conversationOf, saveConversation } from "./exportChat";
import type { SessionActions } from "./SessionHeader";
import type { Sessions } from "./sessions";
import type { Conversation } from "./store";

async function attempt(conversation: Conversation, work: () => Promise<void>, done: string): Promise<boolean> {
  conversation.showBanner(null);
  try {
    await work();
    conversation.announce(done);
    return true;
  } catch (error) {
    conversation.showBanner({ reason: error });
    return false;
  }
}

const kNoSession: SessionActions = { onRename: async () => false, onFork: () => {}, onArchive: () => {}, onDelete: () => {} };

export function sessionActions(
  active: SessionSummary | null,
  sessions: Sessions,
  conversation: Conversation,
  select: (id: string | null) => void,
): SessionActions {
  if (!active) return kNoSession;
  const id = active.id;
  return {
    onRename: (title) => attempt(conversation, () => sessions.rename(id, title), t("chat.announce.renamed")),
    onFork: () =>
      void attempt(
        conversation,
        async () => {
          const forked = await sessions.fork(id);
          if (forked) select(forked);
        },
        t("chat.announce.forked"),
      ),
    onArchive: () =>
      void attempt(
        conversation,
        async () => {
          await sessions.archive(id);
          select(null);
        },
        t("chat.announce.archived"),
      ),
    onDelete: () =>
      void attempt(
        conversation,
        async () => {
          await sessions.remove(id);
          select(null);
        },
        t("chat.announce.deleted"),
      ),
    onExport: (format) => {
      const conversationText = conversationOf(sessionTitle(active.title) || t("chat.untitled"), id, conversation.snapshot().rows);
      void saveConversation(conversationText, format).then(({ ok, text }) => {
        // Where the copy went is what the user looks for next: it stays until dismissed.
        if (ok) showToast({ tone: "success", text: text() }, null);
        else conversation.showBanner({ told: text });
      });
    },
  };
}
