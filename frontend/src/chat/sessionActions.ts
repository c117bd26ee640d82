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

// What the archived list does with one of its chats. Opening one brings it back among the
// others and shows it: an archived chat is read and continued like any other.
export interface ArchivedActions {
  onOpen: (id: string) => void;
  onRestore: (id: string) => void;
  onDelete: (id: string) => void;
}

export function archivedSessionActions(
  sessions: Sessions,
  conversation: Conversation,
  select: (id: string | null) => void,
): ArchivedActions {
  return {
    onOpen: (id) =>
      void attempt(
        conversation,
        async () => {
          await sessions.restore(id);
          sessions.showActive();
          select(id);
        },
        t("chat.announce.restored"),
      ),
    onRestore: (id) => void attempt(conversation, () => sessions.restore(id), t("chat.announce.restored")),
    onDelete: (id) =>
      void attempt(
        conversation,
        async () => {
          await sessions.remove(id);
          if (conversation.snapshot().sessionId === id) select(null);
        },
        t("chat.announce.deleted"),
      ),
  };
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
