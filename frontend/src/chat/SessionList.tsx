import { useVirtualizer } from "@tanstack/react-virtual";
import { useId, useLayoutEffect, useMemo, useRef } from "react";
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import { Button, IconButton, LoadError } from "../ui";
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

// The session list is virtualised: thousands of sessions cost only the rows in view.
// A pinnable list shows the pinned chats first, each row with its pin.
export function SessionList({
  entries: given,
  selectedId,
  onSelect,
  label,
  onRendered,
  error,
  onRetry,
  pinnable = false,
}: {
  entries: ListEntry[];
  selectedId: string | null;
  onSelect?: (id: string) => void;
  label: string;
  onRendered?: () => void;
  // A read that failed: said in place of the "no chats" line, with a way to read again.
  error?: string;
  onRetry?: () => void;
  pinnable?: boolean;
}) {
  const pinned = usePins();
  const unsaved = useUnsavedPins();
  const entries = useMemo(() => (pinnable ? pinnedFirst(given, pinned) : given), [given, pinnable, pinned]);
  const listId = useId();
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => kRowHeight,
    overscan: 8,
    getItemKey: (index) => entries[index]?.id ?? index,
  });

  useLayoutEffect(() => {
    onRendered?.();
  }, [entries, onRendered]);

  // Arrow keys move between rows, so a long list need not be walked with Tab.
  const onKeyDown = (event: React.KeyboardEvent<HTMLUListElement>) => {
    if (event.key !== "ArrowDown" && event.key !== "ArrowUp" && event.key !== "Home" && event.key !== "End") return;
    const current = (event.target as HTMLElement).closest("[data-index]");
    const index = current ? Number(current.getAttribute("data-index")) : -1;
    let next = index;
    if (event.key === "ArrowDown") next = Math.min(entries.length - 1, index + 1);
    if (event.key === "ArrowUp") next = Math.max(0, index - 1);
    if (event.key === "Home") next = 0;
    if (event.key === "End") next = entries.length - 1;
    if (next < 0 || next === index) return;
    event.preventDefault();
    virtualizer.scrollToIndex(next);
    const focusRow = () => {
      const row = parentRef.current?.querySelector<HTMLButtonElement>(`[data-index="${next}"] button`);
      row?.focus();
      return !!row;
    };
    // A row out of view is drawn on the next frame.
    if (!focusRow()) requestAnimationFrame(() => void focusRow());
  };

  return (
    <div ref={parentRef} className="session-list">
      {error !== undefined ? (
        <LoadError message={error} onRetry={onRetry} />
      ) : entries.length === 0 ? (
        <p className="empty">{t("chat.sessions.empty")}</p>
      ) : null}
      <ul
        aria-label={label}
        style={{ height: virtualizer.getTotalSize(), position: "relative" }}
        onKeyDown={onKeyDown}
      >
        {virtualizer.getVirtualItems().map((item) => {
          const entry = entries[item.index]!;
          const selected = entry.id === selectedId;
          const title = sessionTitle(entry.title) || t("chat.untitled");
          const isPinned = pinnable && pinned.includes(entry.id);
          return (
            <li
              key={item.key}
              data-index={item.index}
              className={pinnable && onSelect ? "session-row pinnable" : "session-row"}
              style={{ position: "absolute", top: 0, left: 0, right: 0, height: kRowHeight, transform: `translateY(${item.start}px)` }}
            >
              {onSelect ? (
                <Button
                  variant="row"
                  aria-current={selected ? "true" : undefined}
                  className={selected ? "selected" : undefined}
                  onClick={() => onSelect(entry.id)}
                  data-session-id={entry.id}
                >
                  <span className="session-title" id={`${listId}-${item.index}`}>
                    {title}
                  </span>
                  <span className="session-detail">{entry.detail()}</span>
                </Button>
              ) : (
                <div className="session-static" data-session-id={entry.id}>
                  <span className="session-title">{title}</span>
                  <span className="session-detail">{entry.detail()}</span>
                </div>
              )}
              {pinnable && onSelect ? (
                <IconButton
                  icon={PinIcon}
                  size="small"
                  className="session-pin"
                  data-pinned={isPinned}
                  // Said while the pin is being saved.
                  data-saving={unsaved.has(entry.id) || undefined}
                  // Named by the row's title, not after it: the row keeps its own name.
                  label={t(isPinned ? "chat.pin.unpin" : "chat.pin.pin")}
                  aria-describedby={`${listId}-${item.index}`}
                  onClick={() => void togglePin(entry.id)}
                />
              ) : null}
            </li>
          );
        })}
      </ul>
    </div>
  );
}
