import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef } from "react";
import type { KnowledgeItem } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Button, StatusBadge, type Tone } from "../ui";
import { kindLabel } from "./citation";
import { statusLabel } from "./Dashboard";

const kRowHeight = 68;

export interface RowStatus {
  status: string;
  tone: Tone;
}

function sourceOf(item: KnowledgeItem): string {
  return item.rootPath || item.sourceUrl || item.siteName || item.author || "";
}

// The catalog, virtualised: a library of thousands of items draws only the rows in view,
// and asks for the next page as the end comes into view.
export function ItemList({
  items,
  total,
  hasMore,
  onMore,
  statusOf,
  selectedId,
  onOpen,
  onDelete,
}: {
  items: KnowledgeItem[];
  total: number;
  hasMore: boolean;
  onMore: () => void;
  statusOf: (item: KnowledgeItem) => RowStatus | undefined;
  selectedId: string | undefined;
  onOpen: (item: KnowledgeItem) => void;
  onDelete: (item: KnowledgeItem) => void;
}) {
  const parentRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => parentRef.current,
    estimateSize: () => kRowHeight,
    overscan: 6,
    getItemKey: (index) => items[index]?.itemId ?? index,
  });
  const rows = virtualizer.getVirtualItems();
  const last = rows[rows.length - 1]?.index ?? -1;
  useEffect(() => {
    if (hasMore && last >= items.length - 20) onMore();
  }, [hasMore, last, items.length, onMore]);

  return (
    <div ref={parentRef} className="knowledge-list" tabIndex={-1}>
      <ul
        aria-label={t("knowledge.list.label")}
        className="knowledge-list__rows"
        style={{ height: virtualizer.getTotalSize() }}
      >
        {rows.map((row) => {
          const item = items[row.index]!;
          const status = statusOf(item);
          const title = backendText(item.title?.trim()) || t("knowledge.list.untitled");
          return (
            <li
              key={row.key}
              data-index={row.index}
              data-item-id={item.itemId}
              aria-setsize={total}
              aria-posinset={row.index + 1}
              className="knowledge-row"
              aria-current={item.itemId === selectedId || undefined}
              style={{ transform: `translateY(${row.start}px)`, height: kRowHeight }}
            >
              <Button variant="row" className="knowledge-row__open" onClick={() => onOpen(item)}>
                <span className="knowledge-row__title">{title}</span>
                <span className="knowledge-row__meta">
                  <span className="knowledge-row__kind">{kindLabel(item.kind)}</span>
                  <span className="knowledge-row__source">{sourceOf(item)}</span>
                </span>
              </Button>
              {status ? <StatusBadge tone={status.tone}>{statusLabel(status.status)}</StatusBadge> : null}
              <Button variant="ghost" aria-label={t("knowledge.list.deleteNamed", { name: title })} onClick={() => onDelete(item)}>
                {t("knowledge.list.delete")}
              </Button>
            </li>
          );
        })}
      </ul>
    </div>
  );
}
