import { useVirtualizer } from "@tanstack/react-virtual";
import { useEffect, useRef, useState, type FormEvent } from "react";
import { t, type MessageKey } from "../i18n";
import { when } from "../i18n/format";
import { backendText } from "../i18n/backendText";
import {
  addMemory,
  deleteMemory,
  getMemoryMaintenance,
  listMemoryPage,
  searchMemories,
  updateMemory,
  type Memory,
  type MemoryMaintenance,
} from "../ipc/agents";
import { Banner, Button, Dialog, errorText, SelectField, TextField, useSubmit } from "../ui";
import { connection } from "../ipc/connection";

const types: { value: string; label: MessageKey }[] = [
  { value: "general", label: "agents.memory.type.general" },
  { value: "preference", label: "agents.memory.type.preference" },
  { value: "fact", label: "agents.memory.type.fact" },
  { value: "style", label: "agents.memory.type.style" },
];

export function tagsOf(text: string): string[] {
  return [...new Set(text.split(/[,，]/).map((tag) => tag.trim()).filter(Boolean))];
}

function typeLabel(type: string): string {
  const known = types.find((item) => item.value === type);
  return known ? t(known.label) : type;
}

function MemoryForm({
  initial,
  submitLabel,
  onSubmit,
  onCancel,
}: {
  initial?: Memory;
  submitLabel: string;
  onSubmit: (memory: { content: string; type: string; tags: string[] }) => Promise<void>;
  onCancel?: () => void;
}) {
  const [content, setContent] = useState(initial?.content ?? "");
  const [type, setType] = useState(initial?.type ?? "general");
  const [tags, setTags] = useState((initial?.tags ?? []).join(", "));
  const { busy, error, setError, run } = useSubmit();
  const id = initial ? `memory-edit-${initial.id}` : "memory-new";

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (content.trim() === "") return setError(t("agents.memory.contentRequired"));
    await run(async () => {
      await onSubmit({ content: content.trim(), type, tags: tagsOf(tags) });
      if (!initial) {
        setContent("");
        setTags("");
      }
    });
  }

  return (
    <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
      <div className="ui-field">
        <label htmlFor={`${id}-content`}>{t("agents.memory.content")}</label>
        <textarea id={`${id}-content`} rows={3} value={content} onChange={(event) => setContent(event.target.value)} />
      </div>
      <div className="agents-row">
        <SelectField label={t("agents.memory.type")} value={type}
          choices={[
            ...types.map((item) => ({ value: item.value, label: t(item.label) })),
            // A kind the agent gave that the list does not name stays choosable.
            ...(types.some((item) => item.value === type) ? [] : [{ value: type, label: type }]),
          ]}
          onChange={(event) => setType(event.target.value)} />
        <TextField label={t("agents.memory.tags")} value={tags} hint={t("agents.memory.tagsHint")}
          onChange={(event) => setTags(event.target.value)} />
      </div>
      {error ? <Banner tone="error">{error}</Banner> : null}
      <div className="setup-form__actions">
        <Button type="submit" variant="primary" busy={busy}>
          {submitLabel}
        </Button>
        {onCancel ? <Button onClick={onCancel}>{t("agents.cancel")}</Button> : null}
      </div>
    </form>
  );
}

function Maintenance() {
  const [status, setStatus] = useState<MemoryMaintenance | undefined>();
  useEffect(() => {
    getMemoryMaintenance().then(setStatus, () => setStatus(undefined));
  }, []);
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

// What the agent remembers about the user: search, add, edit and delete, and when the
// memories are next tidied. Many memories stay cheap: only the rows in view are drawn.
export function MemoryPanel() {
  const [memories, setMemories] = useState<Memory[] | undefined>();
  // The whole list comes a page at a time as it is scrolled; a search answers at once.
  const [total, setTotal] = useState(0);
  const [nextCursor, setNextCursor] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [error, setError] = useState("");
  const [editing, setEditing] = useState("");
  const [deleting, setDeleting] = useState<Memory | undefined>();
  const scroller = useRef<HTMLDivElement>(null);
  const asked = useRef(0);
  const loadingMore = useRef(false);

  async function load(text = query) {
    const ask = ++asked.current;
    try {
      if (text.trim()) {
        const found = (await searchMemories(text.trim())).filter((memory) => memory.status !== "archived");
        if (ask !== asked.current) return;
        setMemories(found);
        setTotal(found.length);
        setNextCursor(null);
      } else {
        const page = await listMemoryPage();
        if (ask !== asked.current) return;
        setMemories(page.items);
        setTotal(page.total);
        setNextCursor(page.nextCursor);
      }
      setError("");
    } catch (reason) {
      setError(errorText(reason));
    }
  }

  async function loadMore() {
    if (!nextCursor || loadingMore.current) return;
    loadingMore.current = true;
    const ask = asked.current;
    try {
      const page = await listMemoryPage(nextCursor);
      if (ask !== asked.current) return;
      setMemories((held) => {
        const seen = new Set((held ?? []).map((memory) => memory.id));
        return [...(held ?? []), ...page.items.filter((memory) => !seen.has(memory.id))];
      });
      setTotal(page.total);
      setNextCursor(page.nextCursor);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      loadingMore.current = false;
    }
  }

  useEffect(() => {
    void load("");
    return connection.onBack(() => void load());
  }, []);

  const shown = memories ?? [];
  const virtualizer = useVirtualizer({
    count: shown.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => 96,
    overscan: 6,
  });
  const rows = virtualizer.getVirtualItems();
  const lastRow = rows[rows.length - 1]?.index ?? -1;
  useEffect(() => {
    if (nextCursor && lastRow >= shown.length - 10) void loadMore();
  }, [nextCursor, lastRow, shown.length]);

  return (
    <section className="setup-section" aria-labelledby="memory-heading">
      <h2 id="memory-heading">{t("agents.group.memory")}</h2>
      <p className="setup-section__intro">{t("agents.memory.intro")}</p>
      <Maintenance />
      <details className="agents-add">
        <summary>{t("agents.memory.add")}</summary>
        <MemoryForm submitLabel={t("agents.memory.addSubmit")} onSubmit={async (memory) => {
          await addMemory(memory);
          await load();
        }} />
      </details>
      <TextField label={t("agents.memory.search")} type="search" value={query}
        onChange={(event) => {
          setQuery(event.target.value);
          void load(event.target.value);
        }} />
      {error ? (
        <Banner tone="error" actions={<Button onClick={() => void load()}>{t("ui.retry")}</Button>}>
          {error}
        </Banner>
      ) : null}
      {memories === undefined && error ? null : (
        <p className="system-count" aria-live="polite">
          {memories === undefined ? t("agents.loading") : t("agents.memory.count", { count: total })}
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
                {editing === memory.id ? (
                  <MemoryForm initial={memory} submitLabel={t("agents.memory.save")} onCancel={() => setEditing("")}
                    onSubmit={async (patch) => {
                      await updateMemory(memory.id, patch);
                      setEditing("");
                      await load();
                    }} />
                ) : (
                  <>
                    <p className="agents-memory__content">{memory.content}</p>
                    <p className="agents-item__where">
                      {typeLabel(memory.type)}
                      {memory.tags.length ? ` · ${memory.tags.join(", ")}` : ""} · {when(memory.updatedAt || memory.createdAt)}
                    </p>
                    <div className="setup-form__actions">
                      <Button onClick={() => setEditing(memory.id)} aria-label={t("agents.memory.editOne", { content: memory.content.slice(0, 40) })}>
                        {t("agents.memory.edit")}
                      </Button>
                      <Button variant="ghost" onClick={() => setDeleting(memory)}
                        aria-label={t("agents.memory.deleteOne", { content: memory.content.slice(0, 40) })}>
                        {t("agents.memory.delete")}
                      </Button>
                    </div>
                  </>
                )}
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
            if (memory) deleteMemory(memory.id).then(() => load(), (reason) => setError(errorText(reason)));
          }}>
            {t("agents.memory.delete")}
          </Button>
        }>
        <p>{deleting?.content}</p>
      </Dialog>
    </section>
  );
}
