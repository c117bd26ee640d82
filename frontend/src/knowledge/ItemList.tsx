import type { KnowledgeItem } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Button, ItemList as Rows, StatusBadge, type Tone } from "../ui";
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

const titleOf = (item: KnowledgeItem) => backendText(item.title?.trim()) || t("knowledge.list.untitled");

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
  return (
    <Rows
      items={items}
      keyOf={(item) => item.itemId}
      label={t("knowledge.list.label")}
      selectedKey={selectedId}
      onSelect={onOpen}
      rowHeight={kRowHeight}
      total={total}
      onMore={hasMore ? onMore : undefined}
      className="knowledge-list"
      rowClassName="knowledge-row"
      rowAttributes={(item) => ({ "data-item-id": item.itemId })}
      rowButton={() => ({ className: "knowledge-row__open" })}
      row={(item) => (
        <>
          <span className="knowledge-row__title">{titleOf(item)}</span>
          <span className="knowledge-row__meta">
            <span className="knowledge-row__kind">{kindLabel(item.kind)}</span>
            <span className="knowledge-row__source">{sourceOf(item)}</span>
          </span>
        </>
      )}
      actions={(item) => {
        const status = statusOf(item);
        return (
          <>
            {status ? <StatusBadge tone={status.tone}>{statusLabel(status.status)}</StatusBadge> : null}
            <Button variant="ghost" size="small" aria-label={t("knowledge.list.deleteNamed", { name: titleOf(item) })} onClick={() => onDelete(item)}>
              {t("knowledge.list.delete")}
            </Button>
          </>
        );
      }}
    />
  );
}
