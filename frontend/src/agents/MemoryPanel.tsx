import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, useState } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { backendText } from "../i18n/backendText";
import type { Memory } from "../ipc/agents";
import { Banner, Button, Dialog, errorText, TextField } from "../ui";
import { MemoryForm, typeLabel } from "./MemoryForm";
import { memories, memoryMaintenance, useMemories } from "./memoryStore";

function Maintenance() {
  const { value: status } = useLive(memoryMaintenance);
  if (!status) return null;
  const next = status.nextScheduledAt ? when(status.nextScheduledAt) : "—";
  return (
    <p className="setup-section__intro" data-testid="memory-maintenance">
      {status.running ? t("agents.memory.maintenanceRunning") : backendText(status.lastSummary) ?? ""}{" "}
      {t("agents.memory.maintenanceNext", { when: next, pending: status.pendingMutations })}
      {status.lastError ? <span className="ui-field__error"> {errorText(status.lastError)}</span> : null}
    </p>
  );
}

function MemoryItem({ memory, editing, onEdit, onCancel, onDelete }: {
  memory: Memory;
  editing: boolean;
  onEdit: () => void;
  onCancel: () => void;
  onDelete: () => void;
}) {
  if (editing) {
    return (
      <MemoryForm initial={memory} submitLabel={t("agents.memory.save")} onCancel={onCancel}
        onSubmit={async (patch) => {
          await memories.update(memory.id, patch);
          onCancel();
        }} />
    );
  }
  const short = memory.content.slice(0, 40);
  return (
    <>
      <p className="agents-memory__content">{memory.content}</p>
      <p className="agents-item__where">
        {typeLabel(memory.type)}
        {memory.tags.length ? ` · ${memory.tags.join(", ")}` : ""} · {when(memory.updatedAt || memory.createdAt)}
      </p>
      <div className="setup-form__actions">
        <Button onClick={onEdit} aria-label={t("agents.memory.editOne", { content: short })}>
          {t("agents.memory.edit")}
        </Button>
        <Button variant="ghost" onClick={onDelete} aria-label={t("agents.memory.deleteOne", { content: short })}>
          {t("agents.memory.delete")}
        </Button>
      </div>
    </>
  );
}

// What the agent remembers about the user: search, add, edit and delete, and when the
// memories are next tidied. Many memories stay cheap: only the rows in view are drawn.
export function MemoryPanel() {
  const { items, total, nextCursor, query, error } = useMemories();
  const [editing, setEditing] = useState("");
  const [deleting, setDeleting] = useState<Memory | undefined>();
  const scroller = useRef<HTMLDivElement>(null);

  const shown = items ?? [];
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 96,
    overscan: 6,
  });
  const rows = virtualizer.getVirtualItems();
  const lastRow = rows[rows.length - 1]?.index ?? -1;
  useEffect(() => {
    if (nextCursor && lastRow >= shown.length - 10) void memories.loadMore();
  }, [nextCursor, lastRow, shown.length]);

  return (
    <section className="setup-section" aria-labelledby="memory-heading">
      <h2 id="memory-heading">{t("agents.group.memory")}</h2>
      <p className="setup-section__intro">{t("agents.memory.intro")}</p>
      <Maintenance />
      <details className="agents-add">
        <summary>{t("agents.memory.add")}</summary>
        <MemoryForm submitLabel={t("agents.memory.addSubmit")} onSubmit={(memory) => memories.add(memory)} />
      </details>
      <TextField label={t("agents.memory.search")} type="search" value={query}
        onChange={(event) => memories.setQuery(event.target.value)} />
      {error ? (
        <Banner tone="error" actions={<Button onClick={() => void memories.reload()}>{t("ui.retry")}</Button>}>
          {errorText(error)}
        </Banner>
      ) : null}
      {items === undefined && error ? null : (
        <p className="system-count" aria-live="polite">
          {items === undefined ? t("agents.loading") : t("agents.memory.count", { count: total })}
        </p>
      )}
      <div className="agents-scroller" ref={scroller}>
        <ul className="agents-memories" style={{ height: virtualizer.getTotalSize() }} aria-label={t("agents.group.memory")}>
          {rows.map((row) => {
            const memory = shown[row.index]!;
            return (
              <li key={memory.id} ref={virtualizer.measureElement} data-index={row.index}
                style={{ transform: `translateY(${row.start}px)` }}>
                <div className="agents-memory">
                  <MemoryItem memory={memory} editing={editing === memory.id} onEdit={() => setEditing(memory.id)}
                    onCancel={() => setEditing("")} onDelete={() => setDeleting(memory)} />
                </div>
              </li>
            );
          })}
        </ul>
      </div>
      <Dialog open={deleting !== undefined} title={t("agents.memory.deleteTitle")} onClose={() => setDeleting(undefined)}
        actions={
          <Button variant="danger" onClick={() => {
            const memory = deleting;
            setDeleting(undefined);
            if (memory) void memories.remove(memory.id);
          }}>
            {t("agents.memory.delete")}
          </Button>
        }>
        <p>{deleting?.content}</p>
      </Dialog>
    </section>
  );
}
