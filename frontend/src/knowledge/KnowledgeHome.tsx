import { useCallback, useMemo, useState } from "react";
import { useLive } from "../app/live";
import type { KnowledgeItem } from "../ipc/knowledge";
import { t } from "../i18n";
import { Banner, Button, Dialog, DropZone, EmptyState, ListDetail, SelectField, TextField, errorText, showToast, useDraft, type Tone } from "../ui";
import { AddFolderIcon, KnowledgeIcon, SearchIcon } from "../ui/icons";
import { AddDialogs, AddToolbar, addFolder, type Adding } from "./AddActions";
import { kindLabel } from "./citation";
import { Dashboard } from "./Dashboard";
import { Detail } from "./Detail";
import { importDroppedDocuments } from "./drops";
import { ItemList, type RowStatus } from "./ItemList";
import { CitationPanel, Search, type OpenCitation } from "./Search";
import { catalog, documentSources, indexState, useCatalog } from "./store";

type Side = { kind: "detail"; item: KnowledgeItem } | { kind: "citation"; open: OpenCitation } | undefined;

function toneOf(status: string): Tone {
  if (status === "failed" || status === "partial_failed") return "error";
  if (status === "indexing" || status === "pending") return "warning";
  if (status === "done" || status === "idle" || status === "ready") return "ok";
  return "neutral";
}

// The items as a list with the index's state below them; beside them a search over the
// documents and the item or the hit's citation chosen.
export function KnowledgeHome() {
  const list = useCatalog();
  const index = useLive(indexState).value;
  const sources = useLive(documentSources).value ?? [];
  const [side, setSide] = useState<Side>();
  const [adding, setAdding] = useState<Adding>("none");
  const [deleting, setDeleting] = useState<KnowledgeItem>();
  const [deleteBusy, setDeleteBusy] = useState(false);
  const [query, setQuery] = useDraft("knowledge.list.query", list.query);

  const scopes = useMemo(() => new Map((index?.board.scopes ?? []).map((scope) => [scope.scopeId, scope])), [index]);
  const problems = index?.status.failedFiles ?? [];
  // A document source's state is its index scope's: the catalog row only knows whether it
  // was ever indexed.
  const statusOf = useCallback(
    (item: KnowledgeItem): RowStatus | undefined => {
      const scope = scopes.get(item.itemId);
      const status = scope ? (index?.status.isBuilding && scope.status !== "done" ? "indexing" : scope.failedCount > 0 ? "partial_failed" : scope.status) : item.wanderIndexStatus ?? item.status ?? undefined;
      if (!status || status === "not_indexed") return undefined;
      return { status, tone: toneOf(status) };
    },
    [scopes, index],
  );
  const onMore = useCallback(() => void catalog.loadMore(), []);

  const remove = async () => {
    if (!deleting) return;
    setDeleteBusy(true);
    try {
      await catalog.remove(deleting, t("knowledge.list.deleteFailed"));
      showToast({ tone: "success", text: t("knowledge.list.deleted", { name: deleting.title ?? deleting.itemId }) });
      if (side?.kind === "detail" && side.item.itemId === deleting.itemId) setSide(undefined);
      setDeleting(undefined);
    } catch (reason) {
      showToast({ tone: "error", text: errorText(reason) });
    } finally {
      setDeleteBusy(false);
    }
  };

  const kinds = Object.entries(list.kindCounts);
  const filtered = Boolean(list.query || list.kind);
  const items = (
    <section className="knowledge-card knowledge-items" aria-labelledby="knowledge-items-title">
      <div className="knowledge-card__head">
        <h2 id="knowledge-items-title">{t("knowledge.list.title")}</h2>
        <span className="knowledge__muted" role="status">{t("knowledge.list.count", { count: list.total })}</span>
      </div>
      <form
        className="knowledge-items__filter"
        role="search"
        aria-label={t("knowledge.list.filter")}
        onSubmit={(event) => {
          event.preventDefault();
          catalog.setFilter({ query });
        }}
      >
        <TextField label={t("knowledge.list.query")} type="search" value={query} onChange={(event) => setQuery(event.target.value)} />
        <SelectField
          label={t("knowledge.list.kind")}
          value={list.kind}
          onChange={(event) => catalog.setFilter({ kind: event.target.value, query })}
          choices={[
            { value: "", label: t("knowledge.list.allKinds") },
            ...kinds.map(([kind, count]) => ({ value: kind, label: t("knowledge.list.kindCount", { kind: kindLabel(kind), count }) })),
          ]}
        />
        <Button type="submit">{t("knowledge.list.apply")}</Button>
      </form>
      {list.error ? <Banner tone="error">{errorText(list.error)}</Banner> : null}
      {list.items.length === 0 && !list.loading && !list.error ? (
        filtered ? (
          <EmptyState icon={SearchIcon} title={t("knowledge.list.noMatch")} />
        ) : (
          <EmptyState icon={KnowledgeIcon} title={t("knowledge.list.empty")} action={{ label: t("knowledge.list.addFirst"), icon: AddFolderIcon, onClick: () => addFolder(setAdding) }} />
        )
      ) : (
        <ItemList
          items={list.items}
          total={list.total}
          hasMore={list.nextCursor !== null}
          onMore={onMore}
          statusOf={statusOf}
          selectedId={side?.kind === "detail" ? side.item.itemId : undefined}
          onOpen={(item) => setSide({ kind: "detail", item })}
          onDelete={setDeleting}
        />
      )}
    </section>
  );
  const detail =
    side?.kind === "citation" ? (
      <CitationPanel open={side.open} onClose={() => setSide(undefined)} />
    ) : side?.kind === "detail" ? (
      <Detail item={side.item} problems={problems.filter((problem) => problem.sourceId === side.item.itemId)} onClose={() => setSide(undefined)} />
    ) : (
      <EmptyState icon={KnowledgeIcon} title={t("knowledge.detail.none")} text={t("knowledge.detail.noneHint")} />
    );
  return (
    <DropZone className="knowledge-home" hint={t("knowledge.drop.hint")} importFiles={importDroppedDocuments}>
      <AddToolbar onOpen={setAdding} />
      <ListDetail
        label={t("knowledge.list.label")}
        list={
          <>
            {items}
            <Dashboard />
          </>
        }
        detail={
          <>
            <Search sources={sources} onCitation={(open) => setSide({ kind: "citation", open })} />
            {detail}
          </>
        }
      />
      <AddDialogs open={adding} onClose={() => setAdding("none")} />
      <Dialog
        open={deleting !== undefined}
        title={t("knowledge.list.confirmTitle")}
        onClose={() => setDeleting(undefined)}
        actions={
          <Button variant="danger" busy={deleteBusy} onClick={() => void remove()}>
            {t("knowledge.list.deleteNow")}
          </Button>
        }
      >
        <p>
          {deleting?.kind === "document-source"
            ? t("knowledge.list.confirmSource", { name: deleting.title ?? "" })
            : t("knowledge.list.confirmItem", { name: deleting?.title ?? "" })}
        </p>
      </Dialog>
    </DropZone>
  );
}
