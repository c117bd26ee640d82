import { useMemo, useRef } from "react";
import { t } from "../i18n";
import { Composer } from "../chat/Composer";
import { Conversation, useConversation } from "../chat/store";
import { Transcript, type TurnHandlers } from "../chat/Transcript";
import { Banner, errorText, failureText } from "../ui";
import "../chat/chat.css";

// The chat bound to the open manuscript, beside the editor: the chat's own conversation
// store, drawn without the session list. What the agent writes to the manuscript arrives in
// the editor as a proposal; this pane only talks, and approvals are answered on the chat
// screen.
export function ChatPane({ sessionId, onTurnEnded }: { sessionId: string; onTurnEnded: () => void }) {
  const ended = useRef(onTurnEnded);
  ended.current = onTurnEnded;
  const [conversation, chat] = useConversation(() => new Conversation(sessionId, { onTurnEnded: () => ended.current() }));

  const handlers: TurnHandlers = useMemo(
    () => ({ onRetry: (turn) => conversation.setDraft(turn.userText), onLinkError: conversation.showBanner }),
    [conversation],
  );

  return (
    <section className="ms-chat chat" aria-label={t("manuscripts.chat.label")}>
      {chat.banner ? (
        <Banner tone="error" onDismiss={() => conversation.showBanner(null)}>
          {failureText(chat.banner)}
        </Banner>
      ) : null}
      <Transcript
        rows={chat.rows}
        handlers={handlers}
        loading={chat.loading}
        follow={chat.sent}
        error={chat.error === null ? undefined : t("chat.transcript.loadFailed", { reason: errorText(chat.error.reason) })}
        onRetry={() => void conversation.read()}
      />
      <Composer
        draft={chat.draft}
        onDraft={conversation.setDraft}
        attachments={chat.attachments}
        onAttachments={conversation.setAttachments}
        running={chat.running}
        disabled={chat.sending}
        onSend={() => void conversation.send()}
        onCancel={() => void conversation.cancel()}
        onError={conversation.showBanner}
      />
    </section>
  );
}
