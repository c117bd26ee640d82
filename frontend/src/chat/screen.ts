// The chat screen's stores: its session list and the conversation open in it, the open
// session remembered for the next load.
import { Conversation } from "./store";
import { Sessions } from "./sessions";

const kActiveKey = "vantor.chat.active";

function readActive(): string | null {
  try {
    return localStorage.getItem(kActiveKey);
  } catch {
    return null;
  }
}

function writeActive(id: string | null): void {
  try {
    if (id) localStorage.setItem(kActiveKey, id);
    else localStorage.removeItem(kActiveKey);
  } catch {
    // the choice is only remembered for the next load
  }
}

export interface ChatScreenStores {
  sessions: Sessions;
  conversation: Conversation;
  // Opens a session (null: a new chat) and remembers it.
  select: (id: string | null) => void;
}

export function chatScreenStores(): ChatScreenStores {
  const sessions: Sessions = new Sessions((failure) => conversation.showBanner(failure));
  const conversation: Conversation = new Conversation(readActive(), {
    // The list shows the session's new time and title.
    onTurnEnded: () => void sessions.refresh(),
    onCreated: (created) => {
      sessions.add(created);
      writeActive(created.id);
    },
  });
  const select = (id: string | null) => {
    writeActive(id);
    conversation.open(id);
  };
  return { sessions, conversation, select };
}
