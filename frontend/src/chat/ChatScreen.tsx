import { t } from "../i18n";

export function ChatScreen() {
  return (
    <section aria-labelledby="chat-title">
      <h1 id="chat-title">{t("chat.title")}</h1>
    </section>
  );
}
