import { t } from "../i18n";
import { IconButton } from "../ui";
import { NextIcon, PreviousIcon, RemoveIcon } from "../ui/icons";
import type { TranscriptFind } from "./useTranscriptFind";
import "./find.css";

// The bar over the transcript while find is open: Enter and Shift+Enter step through the
// matches, Esc closes it and gives the focus back.
export function FindBar({ find }: { find: TranscriptFind }) {
  if (!find.open) return null;
  const total = find.matches.length;
  return (
    <div className="find-bar" role="search" aria-label={t("chat.find.label")}>
      <input
        ref={find.inputRef}
        type="search"
        className="ui-input find-input"
        aria-label={t("chat.find.label")}
        placeholder={t("chat.find.placeholder")}
        value={find.query}
        onChange={(event) => find.setQuery(event.target.value)}
        onKeyDown={(event) => {
          if (event.nativeEvent.isComposing) return;
          if (event.key === "Enter") {
            event.preventDefault();
            find.step(event.shiftKey ? -1 : 1);
          } else if (event.key === "Escape") {
            event.preventDefault();
            find.close();
          }
        }}
      />
      <span className="find-count" role="status">
        {find.query.trim() === "" ? "" : total === 0 ? t("chat.find.none") : t("chat.find.count", { current: find.current + 1, total })}
      </span>
      <IconButton icon={PreviousIcon} size="small" label={t("chat.find.previous")} disabled={total === 0} onClick={() => find.step(-1)} />
      <IconButton icon={NextIcon} size="small" label={t("chat.find.next")} disabled={total === 0} onClick={() => find.step(1)} />
      <IconButton icon={RemoveIcon} size="small" label={t("chat.find.close")} onClick={find.close} />
    </div>
  );
}
