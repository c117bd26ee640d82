import { useId, useLayoutEffect, useMemo, type ReactNode } from "react";
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import { IconButton, ItemList, LoadError } from "../ui";
import { PinIcon } from "../ui/icons";
import { pinnedFirst, togglePin, usePins, useUnsavedPins } from "./pins";
import "./find.css";

export interface ListEntry {
  id: string;
  title: string;
  // Formatted only for the rows drawn: thousands of dates are not formatted per render.
  detail: () => string;
}

const kRowHeight = 44;
const keyOf = (entry: ListEntry) => entry.id;

// The chat's sessions on the shared list pattern, drawing only the rows in view: thousands
// of sessions cost only what is on screen. A pinnable list shows the pinned chats first,
// each row with its pin.
export function SessionList({
  entries: given,
  selectedId,
  onSelect,
  label,
  onRendered,
  error,
  onRetry,
  total,
  pinnable = false,
  filtered = false,
  actions,
}: {
  entries: ListEntry[];
  selectedId: string | null;
  onSelect?: (id: string) => void;
  label: string;
  onRendered?: () => void;
  // A read that failed: said in place of the "no chats" line, with a way to read again.
  error?: string;
  onRetry?: () => void;
  // The whole count while later pages are still coming.
  total?: number;
  pinnable?: boolean;
  // The list is narrowed by a search: its empty line says no title matched, since the
  // search's text results may still show below it.
  filtered?: boolean;
  // The buttons beside each row of a list that is not pinnable; `titleId` names the
  // row's title, which describes them.
  actions?: (entry: ListEntry, titleId: string) => ReactNode;
}) {
  const pinned = usePins();
  const unsaved = useUnsavedPins();
  const entries = useMemo(() => (pinnable ? pinnedFirst(given, pinned) : given), [given, pinnable, pinned]);
  const listId = useId();
  const titleId = (entry: ListEntry) => `${listId}-${entry.id}`;

  useLayoutEffect(() => {
    onRendered?.();
  }, [entries, onRendered]);

  const withPins = pinnable && onSelect !== undefined;
  return (
    <>
      {error !== undefined ? (
        <LoadError message={error} onRetry={onRetry} />
      ) : entries.length === 0 ? (
        <p className="empty">{t(filtered ? "chat.sessions.noTitleMatch" : "chat.sessions.empty")}</p>
      ) : null}
      <ItemList
        items={entries}
        keyOf={keyOf}
        label={label}
        selectedKey={selectedId}
        onSelect={onSelect ? (entry) => onSelect(entry.id) : undefined}
        rowHeight={kRowHeight}
        total={total}
        className={entries.length === 0 ? "session-list session-list--empty" : "session-list"}
        rowClassName={withPins ? "session-row pinnable" : actions ? "session-row with-actions" : "session-row"}
        rowButton={(entry) => ({ "data-session-id": entry.id, className: onSelect ? undefined : "session-static" })}
        rowAttributes={onSelect ? undefined : (entry) => ({ "data-session-id": entry.id })}
        row={(entry) => (
          <>
            <span className="session-title" id={titleId(entry)}>
              {sessionTitle(entry.title) || t("chat.untitled")}
            </span>
            <span className="session-detail">{entry.detail()}</span>
          </>
        )}
        actions={
          withPins
            ? (entry) => {
                const isPinned = pinned.includes(entry.id);
                return (
                  <IconButton
                    icon={PinIcon}
                    size="small"
                    className="session-pin"
                    data-pinned={isPinned}
                    // Said while the pin is being saved.
                    data-saving={unsaved.has(entry.id) || undefined}
                    // Named by the row's title, not after it: the row keeps its own name.
                    label={t(isPinned ? "chat.pin.unpin" : "chat.pin.pin")}
                    aria-describedby={titleId(entry)}
                    onClick={() => void togglePin(entry.id)}
                  />
                );
              }
            : actions
              ? (entry) => actions(entry, titleId(entry))
              : undefined
        }
      />
    </>
  );
}
