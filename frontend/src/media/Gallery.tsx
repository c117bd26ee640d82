import { useVirtualizer } from "@tanstack/react-virtual";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type KeyboardEvent } from "react";
import { attachFileToChat, insertIntoManuscript } from "../app/handoff";
import { useLanguage } from "../app/useLanguage";
import { hasNativeDialogs } from "../ipc/app";
import { events } from "../ipc/events";
import { deleteMedia, listMediaPage, showMediaInFolder, type MediaAsset, type MediaFacets, type MediaPage, type MediaPreview } from "../ipc/library";
import { t, type MessageKey } from "../i18n";
import { when } from "../i18n/format";
import { BindDialog, ImportDialog } from "../library/Dialogs";
import { importDroppedPictures } from "../library/drops";
import { coverOfLastPost, handOver, pickIntoLibrary } from "../library/store";
import { Banner, Button, Dialog, DropZone, EmptyState, SelectField, ToggleGroup, dismissToast, errorText, showToast } from "../ui";
import { AddFileIcon, BrandIcon, ChatIcon, DeleteIcon, ManuscriptsIcon, MediaIcon, NextIcon, OpenIcon, PreviousIcon, RichPostIcon, SearchIcon } from "../ui/icons";
import {
  askPreviews,
  dates,
  fileUrlOf,
  filterPayload,
  formatDuration,
  isFiltered,
  kindOf,
  kinds,
  nameOf,
  noFilter,
  previewOf,
  previewsVersion,
  subscribePreviews,
  tileImageOf,
  type AssetKind,
  type GalleryFilter,
} from "./gallery";

const kPageSize = 200;
const kTileMin = 168;
const kGap = 12;
const kCaption = 44;
// How long a deletion waits for its undo before the back end is told.
const kUndoMs = 8000;

function usePreviews(): void {
  useSyncExternalStore(subscribePreviews, previewsVersion, previewsVersion);
}

const sourceLabel = (source: string) => {
  const key = `media.gallery.source.${source}` as MessageKey;
  const text = t(key);
  return text === key ? source : text;
};

// One asset's kind in words; a file of another kind has none to show.
const kindLabel = (kind: AssetKind) => (kind === "file" ? "" : t(`media.kind.${kind}` as MessageKey));

function Waveform({ bars }: { bars: number[] }) {
  const width = bars.length * 4;
  return (
    <svg className="gallery-wave" viewBox={`0 0 ${width} 100`} preserveAspectRatio="none" aria-hidden="true">
      {bars.map((bar, at) => {
        const height = Math.max(4, bar);
        return <rect key={at} x={at * 4 + 0.5} y={(100 - height) / 2} width={3} height={height} rx={1.5} />;
      })}
    </svg>
  );
}

function TileFace({ asset, preview }: { asset: MediaAsset; preview: MediaPreview | undefined }) {
  const kind = kindOf(asset);
  const image = tileImageOf(asset, preview);
  const duration = preview?.durationMs ?? null;
  return (
    <span className={`gallery-tile__face gallery-tile__face--${kind}`}>
      {image ? (
        <img src={image} alt="" loading="lazy" decoding="async" draggable={false} />
      ) : kind === "audio" && preview?.waveform ? (
        <Waveform bars={preview.waveform} />
      ) : (
        <span className="gallery-tile__placeholder" aria-hidden="true">
          {preview?.state === "pending" || preview === undefined ? "" : kindLabel(kind)}
        </span>
      )}
      {kind === "video" || kind === "audio" ? (
        // The tile's name says the length; the badge only shows it.
        <span className="gallery-tile__badge" aria-hidden="true">
          {kind === "video" ? "▶ " : "♪ "}
          {duration !== null ? formatDuration(duration) : null}
        </span>
      ) : null}
    </span>
  );
}

interface GridProps {
  assets: MediaAsset[];
  total: number;
  onOpen: (index: number) => void;
  onMore: () => void;
}

// A screenful of tiles at a time: the rows in view (and a few around them) are drawn,
// so thousands of assets scroll as lightly as a few; the tiles drawn ask for their
// previews. Arrow keys move between tiles, Enter opens one.
function GalleryGrid({ assets, total, onOpen, onMore }: GridProps) {
  usePreviews();
  const scrollRef = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [focused, setFocused] = useState(0);
  useLayoutEffect(() => {
    const element = scrollRef.current;
    if (!element) return;
    setWidth(element.clientWidth);
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  const columns = Math.max(1, Math.floor((width - kGap) / (kTileMin + kGap)));
  const tile = width > 0 ? Math.floor((width - kGap * (columns + 1)) / columns) : kTileMin;
  const rowHeight = tile + kCaption + kGap;
  const rows = Math.ceil(assets.length / columns);
  const virtualizer = useVirtualizer({
    count: rows,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => rowHeight,
    overscan: 3,
    initialRect: { width: 0, height: typeof window === "undefined" ? 0 : window.innerHeight },
  });
  useEffect(() => virtualizer.measure(), [virtualizer, rowHeight]);
  const drawn = virtualizer.getVirtualItems();
  const first = drawn[0]?.index ?? 0;
  const last = drawn[drawn.length - 1]?.index ?? -1;

  useEffect(() => {
    if (last >= rows - 4) onMore();
  }, [last, rows, onMore]);
  useEffect(() => {
    const ids = assets.slice(first * columns, (last + 1) * columns).map((asset) => asset.id);
    // A short wait, so a fast scroll asks only for where it stops.
    const timer = window.setTimeout(() => void askPreviews(ids), 60);
    return () => window.clearTimeout(timer);
  }, [assets, first, last, columns]);

  const focusTile = (index: number) => {
    const button = scrollRef.current?.querySelector<HTMLButtonElement>(`[data-tile-index="${index}"]`);
    button?.focus();
    return Boolean(button);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const from = Number((event.target as HTMLElement).closest("[data-tile-index]")?.getAttribute("data-tile-index") ?? -1);
    if (from < 0) return;
    const moves: Record<string, number> = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -columns, ArrowDown: columns };
    let next: number;
    if (event.key in moves) next = from + moves[event.key]!;
    else if (event.key === "Home") next = 0;
    else if (event.key === "End") next = assets.length - 1;
    else return;
    event.preventDefault();
    next = Math.max(0, Math.min(assets.length - 1, next));
    setFocused(next);
    virtualizer.scrollToIndex(Math.floor(next / columns));
    if (!focusTile(next)) requestAnimationFrame(() => void focusTile(next));
  };

  return (
    <div ref={scrollRef} className="gallery-grid" onKeyDown={onKeyDown}>
      <div role="list" aria-label={t("media.gallery.grid")} className="gallery-grid__rows" style={{ height: virtualizer.getTotalSize() }}>
        {drawn.map((row) =>
          assets.slice(row.index * columns, row.index * columns + columns).map((asset, column) => {
            const index = row.index * columns + column;
            const preview = previewOf(asset.id);
            const name = nameOf(asset);
            return (
              <div
                key={asset.id}
                role="listitem"
                aria-setsize={total}
                aria-posinset={index + 1}
                className="gallery-tile"
                data-asset-id={asset.id}
                data-preview={preview?.state ?? "unasked"}
                style={{ transform: `translate(${kGap + column * (tile + kGap)}px, ${row.start + kGap}px)`, width: tile, height: tile + kCaption }}
              >
                <Button
                  variant="row"
                  className="gallery-tile__open"
                  data-tile-index={index}
                  tabIndex={index === focused || (focused >= assets.length && index === 0) ? 0 : -1}
                  aria-label={
                    preview?.durationMs ? t("media.gallery.openWithLength", { name, duration: formatDuration(preview.durationMs) }) : t("media.gallery.open", { name })
                  }
                  onFocus={() => setFocused(index)}
                  onClick={() => onOpen(index)}
                  style={{ height: tile }}
                >
                  <TileFace asset={asset} preview={preview} />
                </Button>
                <span className="gallery-tile__name" title={name}>
                  {name}
                </span>
              </div>
            );
          }),
        )}
      </div>
    </div>
  );
}

interface Actions {
  insert: (asset: MediaAsset) => void;
  cover: (asset: MediaAsset) => void;
  attach: (asset: MediaAsset) => void;
  reveal: (asset: MediaAsset) => void;
  remove: (asset: MediaAsset) => void;
}

// One asset large, with its facts and what can be done with it; ← and → move through the
// list shown, Escape closes.
function PreviewDialog({ assets, index, total, onMove, onClose, actions }: { assets: MediaAsset[]; index: number; total: number; onMove: (index: number) => void; onClose: () => void; actions: Actions }) {
  usePreviews();
  const asset = assets[index]!;
  const kind = kindOf(asset);
  const preview = previewOf(asset.id);
  const file = fileUrlOf(asset);
  const still = tileImageOf(asset, preview);
  const name = nameOf(asset);
  useEffect(() => void askPreviews([asset.id]), [asset.id]);
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName)) return;
      if (event.key === "ArrowLeft" && index > 0) onMove(index - 1);
      else if (event.key === "ArrowRight" && index < assets.length - 1) onMove(index + 1);
      else return;
      event.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [index, assets.length, onMove]);
  const facts: [string, string | null | undefined][] = [
    [t("media.gallery.detail.kind"), kindLabel(kind)],
    [t("media.gallery.detail.source"), asset.source ? sourceLabel(asset.source) : null],
    [t("media.gallery.detail.added"), asset.createdAt ? when(asset.createdAt) : null],
    [t("media.gallery.detail.tag"), asset.projectId],
    [t("media.gallery.detail.bound"), asset.boundManuscriptPath],
    [t("media.gallery.detail.prompt"), asset.prompt],
    [t("media.gallery.detail.file"), asset.absolutePath ?? asset.relativePath],
  ];
  return (
    <Dialog
      open
      title={name}
      onClose={onClose}
      actions={
        <>
          <Button variant="primary" onClick={() => actions.insert(asset)}>
            <ManuscriptsIcon aria-hidden="true" size={16} />
            {t("handoff.media.insert")}
          </Button>
          {kind === "image" ? (
            <Button onClick={() => actions.cover(asset)}>
              <RichPostIcon aria-hidden="true" size={16} />
              {t("handoff.media.cover")}
            </Button>
          ) : null}
          <Button onClick={() => actions.attach(asset)} disabled={!asset.absolutePath}>
            <ChatIcon aria-hidden="true" size={16} />
            {t("media.gallery.attach")}
          </Button>
          <Button onClick={() => actions.reveal(asset)} disabled={!asset.absolutePath}>
            <OpenIcon aria-hidden="true" size={16} />
            {t("media.gallery.showInFolder")}
          </Button>
          <Button variant="danger" onClick={() => actions.remove(asset)}>
            <DeleteIcon aria-hidden="true" size={16} />
            {t("media.gallery.delete")}
          </Button>
        </>
      }
    >
      <div className="gallery-preview">
        <div className="gallery-preview__stage">
          {asset.exists === false || !file ? (
            still ? <img src={still} alt={name} /> : <Banner tone="warning">{t("media.gallery.missing")}</Banner>
          ) : kind === "image" ? (
            <img src={file} alt={name} />
          ) : kind === "video" ? (
            <video key={asset.id} src={file} poster={still} controls preload="metadata" aria-label={name} />
          ) : kind === "audio" ? (
            <div className="gallery-preview__audio">
              {preview?.waveform ? <Waveform bars={preview.waveform} /> : null}
              <audio key={asset.id} src={file} controls preload="metadata" aria-label={name} />
            </div>
          ) : (
            <MediaIcon aria-hidden="true" size={48} />
          )}
        </div>
        <div className="gallery-preview__nav">
          <Button size="small" variant="ghost" onClick={() => onMove(index - 1)} disabled={index === 0} aria-label={t("media.gallery.previous")}>
            <PreviousIcon aria-hidden="true" size={16} style={{ transform: "rotate(-90deg)" }} />
          </Button>
          <span className="gallery-preview__position">{t("media.gallery.position", { at: index + 1, count: total })}</span>
          <Button size="small" variant="ghost" onClick={() => onMove(index + 1)} disabled={index >= assets.length - 1} aria-label={t("media.gallery.next")}>
            <NextIcon aria-hidden="true" size={16} style={{ transform: "rotate(-90deg)" }} />
          </Button>
          <span className="gallery-preview__keys">{t("media.gallery.keys")}</span>
        </div>
        <dl className="gallery-preview__facts">
          {preview?.durationMs ? (
            <div>
              <dt>{t("media.gallery.duration", { duration: "" }).trim()}</dt>
              <dd>{formatDuration(preview.durationMs)}</dd>
            </div>
          ) : null}
          {facts
            .filter((fact): fact is [string, string] => Boolean(fact[1]))
            .map(([label, value]) => (
              <div key={label} className={label === t("media.gallery.detail.file") ? "gallery-preview__file" : undefined}>
                <dt>{label}</dt>
                <dd>{value}</dd>
              </div>
            ))}
        </dl>
      </div>
    </Dialog>
  );
}

// A Markdown picture for a picture; a link to the file for a clip.
function markdownOf(asset: MediaAsset): string {
  const path = asset.absolutePath ?? asset.relativePath;
  if (!path) throw new Error(t("handoff.media.noFile"));
  const name = nameOf(asset).replace(/[[\]]/g, "");
  return kindOf(asset) === "image" ? `![${name}](<${path}>)` : `[${name}](<${path}>)`;
}

export function Gallery({ onGenerate }: { onGenerate: () => void }) {
  useLanguage();
  const [filter, setFilter] = useState<GalleryFilter>(noFilter);
  const [page, setPage] = useState<MediaPage>();
  const [facets, setFacets] = useState<MediaFacets>({ sources: [], projectIds: [] });
  const [failure, setFailure] = useState<{ reason: unknown }>();
  const [hidden, setHidden] = useState<ReadonlySet<string>>(new Set());
  const [openId, setOpenId] = useState<string>();
  const [importing, setImporting] = useState(false);
  const [binding, setBinding] = useState<MediaAsset>();
  const reads = useRef(0);
  const fetching = useRef(false);
  const pageRef = useRef(page);
  pageRef.current = page;

  const load = useCallback(async () => {
    const read = ++reads.current;
    try {
      const first = await listMediaPage(null, kPageSize, filterPayload(filter));
      if (read !== reads.current) return;
      setPage(first);
      if (first.facets) setFacets(first.facets);
      setFailure(undefined);
    } catch (reason) {
      if (read === reads.current) setFailure({ reason });
    }
  }, [filter]);

  useEffect(() => void load(), [load]);
  // A change elsewhere (an import, a finished generation, a deletion) reads the first
  // page again, once for a burst of notices.
  useEffect(() => {
    let timer: number | undefined;
    const soon = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(() => void load(), 200);
    };
    const offs = [
      events.on("knowledge:changed", soon),
      events.on("knowledge:file-index-updated", soon),
      events.on("generation:job-updated", (job) => {
        if ((job as { status?: string } | null)?.status === "succeeded") soon();
      }),
    ];
    return () => {
      window.clearTimeout(timer);
      for (const off of offs) off();
    };
  }, [load]);

  const more = useCallback(() => {
    const current = pageRef.current;
    if (!current?.nextCursor || fetching.current) return;
    fetching.current = true;
    const read = reads.current;
    listMediaPage(current.nextCursor, kPageSize, filterPayload(filter))
      .then((next) => {
        if (read !== reads.current) return;
        setPage((shown) => {
          if (!shown || shown.nextCursor !== current.nextCursor) return shown;
          const seen = new Set(shown.assets.map((asset) => asset.id));
          return { ...shown, assets: [...shown.assets, ...next.assets.filter((asset) => !seen.has(asset.id))], total: next.total, nextCursor: next.nextCursor };
        });
      })
      .catch((reason: unknown) => showToast({ tone: "error", text: errorText(reason) }))
      .finally(() => {
        fetching.current = false;
      });
  }, [filter]);

  // Deletions wait for their undo; leaving the screen carries out the ones still waiting.
  const waiting = useRef(new Map<string, { timer: number; toast: number }>());
  useEffect(() => {
    const pending = waiting.current;
    return () => {
      for (const [id, { timer, toast }] of pending) {
        window.clearTimeout(timer);
        dismissToast(toast);
        void deleteMedia(id).catch(() => undefined);
      }
      pending.clear();
    };
  }, []);

  const assets = useMemo(() => (page?.assets ?? []).filter((asset) => !hidden.has(asset.id)), [page, hidden]);
  const total = Math.max(0, (page?.total ?? 0) - (page?.assets.filter((asset) => hidden.has(asset.id)).length ?? 0));
  const openIndex = openId === undefined ? -1 : assets.findIndex((asset) => asset.id === openId);

  const remove = (asset: MediaAsset) => {
    const name = nameOf(asset);
    // The preview closes: a modal would keep the toast's undo out of reach.
    setOpenId(undefined);
    setHidden((shown) => new Set(shown).add(asset.id));
    const undo = () => {
      const entry = waiting.current.get(asset.id);
      if (!entry) return;
      window.clearTimeout(entry.timer);
      dismissToast(entry.toast);
      waiting.current.delete(asset.id);
      setHidden((shown) => {
        const next = new Set(shown);
        next.delete(asset.id);
        return next;
      });
      showToast({ tone: "info", text: t("media.gallery.restored", { name }) });
    };
    const toast = showToast({
      tone: "info",
      text: t("media.gallery.deleted", { name }),
      actions: (
        <Button size="small" onClick={undo}>
          {t("media.gallery.undo")}
        </Button>
      ),
    });
    const timer = window.setTimeout(() => {
      waiting.current.delete(asset.id);
      dismissToast(toast);
      deleteMedia(asset.id).catch((reason: unknown) => {
        setHidden((shown) => {
          const next = new Set(shown);
          next.delete(asset.id);
          return next;
        });
        showToast({ tone: "error", text: errorText(reason) });
      });
    }, kUndoMs);
    waiting.current.set(asset.id, { timer, toast });
  };

  const actions: Actions = {
    insert: (asset) => void handOver(() => insertIntoManuscript(markdownOf(asset), nameOf(asset))),
    cover: (asset) =>
      void handOver(async () => {
        if (!(await coverOfLastPost(asset))) {
          setOpenId(undefined);
          setBinding(asset);
        }
      }),
    attach: (asset) => void handOver(() => attachFileToChat(asset.absolutePath!, nameOf(asset))),
    reveal: (asset) => void handOver(() => showMediaInFolder(asset.absolutePath!)),
    remove,
  };

  const native = hasNativeDialogs();
  const filtered = isFiltered(filter);
  const loading = page === undefined && !failure;
  const addFiles = () => (native ? void pickIntoLibrary() : setImporting(true));

  return (
    <section className="gallery" aria-labelledby="gallery-title">
      <div className="gallery-head">
        <h2 id="gallery-title">{t("media.gallery.title")}</h2>
        <span className="gallery-count" role="status">
          {loading ? t("media.gallery.loading") : filtered ? t("media.gallery.countFiltered", { count: total }) : t("media.gallery.count", { count: total })}
        </span>
        <span className="gallery-head__spacer" />
        {native ? (
          <Button variant="primary" onClick={() => void pickIntoLibrary()}>
            <AddFileIcon aria-hidden="true" size={16} />
            {t("media.gallery.import")}
          </Button>
        ) : null}
        <Button variant={native ? "secondary" : "primary"} onClick={() => setImporting(true)}>
          <AddFileIcon aria-hidden="true" size={16} />
          {t("media.gallery.importByPath")}
        </Button>
        <Button onClick={onGenerate}>
          <BrandIcon aria-hidden="true" size={16} />
          {t("media.gallery.generate")}
        </Button>
      </div>
      {/* Nothing to narrow in an empty library: its first step shows instead. */}
      {page && page.total === 0 && !filtered ? null : (
      <div className="gallery-filters" role="group" aria-label={t("media.gallery.filters")}>
        <div className="gallery-filters__kind">
          <span aria-hidden="true">{t("media.gallery.kind")}</span>
          <ToggleGroup
          label={t("media.gallery.kind")}
          value={filter.kind}
          choices={kinds.map((kind) => ({ value: kind, label: t(`media.gallery.kind.${kind}` as MessageKey) }))}
          onChange={(kind) => setFilter({ ...filter, kind: kind as GalleryFilter["kind"] })}
          />
        </div>
        <SelectField
          label={t("media.gallery.date")}
          value={filter.date}
          choices={dates.map((date) => ({ value: date, label: t(`media.gallery.date.${date}` as MessageKey) }))}
          onChange={(event) => setFilter({ ...filter, date: event.target.value as GalleryFilter["date"] })}
        />
        <SelectField
          label={t("media.gallery.source")}
          value={filter.source}
          choices={[{ value: "", label: t("media.gallery.source.all") }, ...facets.sources.map((source) => ({ value: source, label: sourceLabel(source) }))]}
          onChange={(event) => setFilter({ ...filter, source: event.target.value })}
        />
        <SelectField
          label={t("media.gallery.tag")}
          value={filter.tag}
          choices={[{ value: "", label: t("media.gallery.tag.all") }, ...facets.projectIds.map((tag) => ({ value: tag, label: tag }))]}
          onChange={(event) => setFilter({ ...filter, tag: event.target.value })}
        />
        {filtered ? (
          <Button variant="ghost" onClick={() => setFilter(noFilter)}>
            {t("media.gallery.clearFilters")}
          </Button>
        ) : null}
      </div>
      )}
      {failure ? <Banner tone="error">{errorText(failure.reason)}</Banner> : null}
      <DropZone hint={t("media.gallery.drop")} importFiles={importDroppedPictures} pastePictures>
      {page && assets.length === 0 ? (
        filtered ? (
          <EmptyState icon={SearchIcon} title={t("media.gallery.noMatch.title")} text={t("media.gallery.noMatch.text")} action={{ label: t("media.gallery.clearFilters"), onClick: () => setFilter(noFilter) }} />
        ) : (
          <div className="gallery-empty">
            <EmptyState icon={MediaIcon} title={t("media.gallery.empty.title")} text={t("media.gallery.empty.text")} action={{ label: t("media.gallery.import"), icon: AddFileIcon, onClick: addFiles }} />
            <Button onClick={onGenerate}>
              <BrandIcon aria-hidden="true" size={16} />
              {t("media.gallery.generate")}
            </Button>
          </div>
        )
      ) : null}
      {assets.length > 0 ? <GalleryGrid assets={assets} total={total} onOpen={(index) => setOpenId(assets[index]?.id)} onMore={more} /> : null}
      </DropZone>
      {openIndex >= 0 ? (
        <PreviewDialog assets={assets} index={openIndex} total={total} onMove={(index) => setOpenId(assets[index]?.id)} onClose={() => setOpenId(undefined)} actions={actions} />
      ) : null}
      {importing ? <ImportDialog onClose={() => setImporting(false)} /> : null}
      {binding ? <BindDialog asset={binding} onClose={() => setBinding(undefined)} /> : null}
    </section>
  );
}
