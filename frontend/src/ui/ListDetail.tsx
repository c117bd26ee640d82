// One list/detail pattern for every screen that shows a collection: a list pane whose
// rows are chosen with a click or the keyboard, and a detail pane showing the chosen
// row, or an empty state saying what to do when nothing is chosen. The look comes from
// listdetail.css; screens give only what the rows and the detail hold.
import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useId, useMemo, useRef, useState, type ButtonHTMLAttributes, type KeyboardEvent, type ReactNode } from "react";
import { Button } from "./Button";
import type { Icon } from "./icons";
import { useDrawnPages } from "./drawnPages";
import { useScrollerAfterPaint } from "./virtualStart";
import "./listdetail.css";

export function ListDetail({
  label,
  list,
  detail,
  className,
}: {
  // Names the whole pattern for a screen reader ("Library", "Manuscripts").
  label: string;
  list: ReactNode;
  detail: ReactNode;
  className?: string;
}) {
  return (
    <div className={["ui-list-detail", className].filter(Boolean).join(" ")} role="group" aria-label={label}>
      <div className="ui-list-detail__list">{list}</div>
      <div className="ui-list-detail__detail">{detail}</div>
    </div>
  );
}

export interface EmptyAction {
  label: string;
  icon?: Icon;
  onClick: () => void;
}

// What a pane says when it has nothing to show: an icon, a line or two, and the one action
// that changes that.
export function EmptyState({ icon: Glyph, title, text, action }: { icon: Icon; title: string; text?: string; action?: EmptyAction }) {
  const ActionIcon = action?.icon;
  return (
    <div className="ui-empty">
      <Glyph className="ui-empty__icon" aria-hidden="true" size={32} />
      <p className="ui-empty__title">{title}</p>
      {text ? <p className="ui-empty__text">{text}</p> : null}
      {action ? (
        <Button variant="primary" onClick={action.onClick}>
          {ActionIcon ? <ActionIcon aria-hidden="true" size={16} /> : null}
          {action.label}
        </Button>
      ) : null}
    </div>
  );
}

// The detail pane's frame: the item's name as its heading (which names the region), its
// toolbar, an optional close button, and what the item holds.
export function DetailPane({
  title,
  toolbar,
  onClose,
  closeLabel,
  busy,
  className,
  children,
}: {
  title: ReactNode;
  toolbar?: ReactNode;
  onClose?: () => void;
  closeLabel?: string;
  busy?: boolean;
  className?: string;
  children?: ReactNode;
}) {
  const id = useId();
  return (
    <section className={["ui-detail", className].filter(Boolean).join(" ")} aria-labelledby={id} aria-busy={busy || undefined}>
      <header className="ui-detail__head">
        <h2 id={id} className="ui-detail__title">
          {title}
        </h2>
        {onClose ? (
          <Button variant="ghost" size="small" onClick={onClose}>
            {closeLabel}
          </Button>
        ) : null}
      </header>
      {toolbar}
      <div className="ui-detail__body">{children}</div>
    </section>
  );
}

export interface ItemListProps<T> {
  items: T[];
  keyOf: (item: T) => string;
  // Names the list for a screen reader.
  label: string;
  selectedKey?: string | null;
  // Without it the rows are shown, not chosen (a list beside something that is already open).
  onSelect?: (item: T) => void;
  // What the row's own button shows.
  row: (item: T) => ReactNode;
  // More attributes of the row's button (its accessible name, data attributes).
  rowButton?: (item: T) => ButtonHTMLAttributes<HTMLButtonElement> & Record<`data-${string}`, string | undefined>;
  // Actions beside the row's button, acting on that row alone.
  actions?: (item: T) => ReactNode;
  // Attributes of the row itself (data attributes tests and other code find it by).
  rowAttributes?: (item: T) => Record<`data-${string}`, string | undefined>;
  className?: string;
  rowClassName?: string;
  // A fixed row height draws only the rows in view, for lists of thousands; `total` is the
  // whole list's length when it comes a page at a time, `onMore` asks for the next page.
  rowHeight?: number;
  total?: number;
  onMore?: () => void;
  // Rows of uneven height, from a list the back end answers whole: drawn this many at a
  // time, the next ones as the end of those comes into view.
  pageSize?: number;
}

const kMoveKeys = new Set(["ArrowDown", "ArrowUp", "Home", "End"]);

// The rows of a list pane. One row is a stop for Tab (the chosen one, else the first);
// the arrow keys, Home and End move between rows, Enter or a click chooses one.
export function ItemList<T>({
  items,
  keyOf,
  label,
  selectedKey,
  onSelect,
  row,
  rowButton,
  actions,
  rowAttributes,
  className,
  rowClassName,
  rowHeight,
  total,
  onMore,
  pageSize,
}: ItemListProps<T>) {
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtual = rowHeight !== undefined;
  const scroller = useScrollerAfterPaint(scrollRef, !virtual);
  // Callers pass `keyOf` as a new function on every render; the rows' keys change only
  // with the items. The virtualizer lays every row out again whenever its key function
  // changes, so a new one on each scroll step made scrolling cost the whole list loaded.
  const keyOfRef = useRef(keyOf);
  keyOfRef.current = keyOf;
  const keys = useMemo(() => items.map((item) => keyOfRef.current(item)), [items]);
  const indexOfKey = useMemo(() => {
    const at = new Map<string, number>();
    keys.forEach((key, index) => at.has(key) || at.set(key, index));
    return at;
  }, [keys]);
  const getItemKey = useCallback((index: number) => keys[index] ?? index, [keys]);
  const virtualizer = useVirtualizer({
    ...scroller,
    count: items.length,
    estimateSize: () => rowHeight ?? 40,
    overscan: 6,
    enabled: virtual,
    getItemKey,
  });
  const selectedIndex = selectedKey == null ? -1 : indexOfKey.get(selectedKey) ?? -1;
  const [focusedKey, setFocusedKey] = useState<string | null>(null);
  const focusedIndex = focusedKey === null ? -1 : indexOfKey.get(focusedKey) ?? -1;
  const paged = useDrawnPages(items.length, virtual ? undefined : pageSize, Math.max(selectedIndex, focusedIndex) + 1);
  const drawn = virtual
    ? virtualizer.getVirtualItems()
    : items.slice(0, paged.shown).map((item, index) => ({ index, key: keyOf(item), start: 0 }));
  const last = drawn[drawn.length - 1]?.index ?? -1;
  // Asked again after every page that comes in, not only when the count changes: a page
  // whose rows were all listed already (the library changed under the paging) leaves the
  // count as it was, and a view at the end does not move to ask again.
  useEffect(() => {
    if (onMore && last >= items.length - 20) onMore();
  }, [onMore, last, items]);

  // The stop for Tab: the row last moved to, else the chosen one, else the first drawn.
  const stop = focusedIndex >= 0 ? focusedIndex : selectedIndex >= 0 ? selectedIndex : drawn[0]?.index ?? 0;
  const tabStop = drawn.some((entry) => entry.index === stop) ? stop : drawn[0]?.index ?? 0;

  const focusRow = (index: number): boolean => {
    const button = scrollRef.current?.querySelector<HTMLButtonElement>(`[data-row-index="${index}"]`);
    button?.focus();
    return Boolean(button);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLUListElement>) => {
    if (!kMoveKeys.has(event.key) || items.length === 0) return;
    const from = (event.target as HTMLElement).closest("[data-list-index]");
    const index = from ? Number(from.getAttribute("data-list-index")) : -1;
    const next =
      event.key === "Home" ? 0 : event.key === "End" ? items.length - 1 : event.key === "ArrowDown" ? Math.min(items.length - 1, index + 1) : Math.max(0, index - 1);
    event.preventDefault();
    if (next === index) return;
    setFocusedKey(keyOf(items[next]!));
    if (virtual) virtualizer.scrollToIndex(next);
    // A row out of view is drawn on the next frame.
    if (!focusRow(next)) requestAnimationFrame(() => void focusRow(next));
  };

  return (
    <div ref={scrollRef} className={["ui-item-list", virtual ? "ui-item-list--virtual" : "", className].filter(Boolean).join(" ")} tabIndex={-1}>
      <ul aria-label={label} className="ui-item-list__rows" style={virtual ? { height: virtualizer.getTotalSize() } : undefined} onKeyDown={onKeyDown}>
        {drawn.map((entry) => {
          const item = items[entry.index]!;
          const key = keyOf(item);
          const chosen = key === selectedKey;
          const extra = rowButton?.(item) ?? {};
          return (
            <li
              key={entry.key}
              {...rowAttributes?.(item)}
              data-list-index={entry.index}
              aria-setsize={virtual || pageSize !== undefined ? total ?? items.length : undefined}
              aria-posinset={virtual || pageSize !== undefined ? entry.index + 1 : undefined}
              className={["ui-item-list__row", rowClassName].filter(Boolean).join(" ")}
              data-chosen={chosen || undefined}
              style={virtual ? { transform: `translateY(${entry.start}px)`, height: rowHeight } : undefined}
            >
              {onSelect ? (
                <Button
                  {...extra}
                  variant="row"
                  className={["ui-item-list__open", extra.className].filter(Boolean).join(" ")}
                  data-row-index={entry.index}
                  tabIndex={entry.index === tabStop ? 0 : -1}
                  aria-current={chosen ? "true" : undefined}
                  onFocus={() => setFocusedKey(key)}
                  onClick={(event) => {
                    extra.onClick?.(event);
                    onSelect(item);
                  }}
                >
                  {row(item)}
                </Button>
              ) : (
                <div className={["ui-item-list__static", extra.className].filter(Boolean).join(" ")}>{row(item)}</div>
              )}
              {actions ? actions(item) : null}
            </li>
          );
        })}
        {paged.end}
      </ul>
    </div>
  );
}
