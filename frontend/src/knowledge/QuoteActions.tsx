import { useState } from "react";
import { attachToChat, insertIntoManuscript } from "../app/handoff";
import { t } from "../i18n";
import { Button, Toolbar, ToolbarButton, errorText, ownFileName, showToast } from "../ui";
import { ChatIcon, ManuscriptsIcon } from "../ui/icons";
import { quoteMarkdown, type Quote } from "./citation";

// The two ways a passage leaves the library: quoted at the cursor of the manuscript being
// written, or attached to the chat's next message. Each lands the user where it went.
// `quote` may be read only when used (a hit's full passage is read from its file then).
// In a detail pane they are its toolbar; on a row of hits, a group of that row.
export function QuoteActions({ quote, name, toolbar }: { quote: Quote | (() => Promise<Quote>) | undefined; name?: string; toolbar?: boolean }) {
  const [busy, setBusy] = useState<"manuscript" | "chat" | null>(null);
  const go = async (where: "manuscript" | "chat") => {
    if (!quote) return;
    setBusy(where);
    try {
      const passage = typeof quote === "function" ? await quote() : quote;
      const text = quoteMarkdown(passage);
      const source = ownFileName(passage.source);
      if (where === "manuscript") await insertIntoManuscript(text, source);
      else await attachToChat(text, t("handoff.quoteFile", { source: source.replace(/\.[^.]+$/, "") || source }));
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setBusy(null);
    }
  };
  const label = name ? t("handoff.actionsNamed", { name }) : t("handoff.actions");
  if (toolbar) {
    return (
      <Toolbar label={label} className="knowledge-handoff">
        <ToolbarButton icon={ManuscriptsIcon} disabled={!quote} busy={busy === "manuscript"} onClick={() => void go("manuscript")}>
          {t("handoff.quoteToManuscript")}
        </ToolbarButton>
        <ToolbarButton icon={ChatIcon} disabled={!quote} busy={busy === "chat"} onClick={() => void go("chat")}>
          {t("handoff.useInChat")}
        </ToolbarButton>
      </Toolbar>
    );
  }
  return (
    <div className="knowledge-handoff" role="group" aria-label={label}>
      <Button disabled={!quote} busy={busy === "manuscript"} onClick={() => void go("manuscript")}>
        {t("handoff.quoteToManuscript")}
      </Button>
      <Button disabled={!quote} busy={busy === "chat"} onClick={() => void go("chat")}>
        {t("handoff.useInChat")}
      </Button>
    </div>
  );
}
