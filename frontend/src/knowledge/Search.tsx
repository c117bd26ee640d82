import { useEffect, useState } from "react";
import type { Citation, CollectedKind, DocumentSource, SearchHit } from "../ipc/knowledge";
import { kCollectedKinds, readCitation, searchCollected } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Banner, Button, DetailPane, SelectField, TextField, errorText, failureText, shownPath, useDraft, type Failure } from "../ui";
import { SearchIcon } from "../ui/icons";
import { placeOf, type Quote } from "./citation";
import { hitFrom, hitKindLabel, hitName, takeRequestedSearch, kSearchRequested } from "./hits";
import { QuoteActions } from "./QuoteActions";

export interface OpenCitation {
  hit: SearchHit;
  citation?: Citation;
  // Why the citation could not be read, kept as it came so the panel words it in the
  // page's language when shown.
  error?: { reason: unknown };
}

// The citation of a hit: read from the index, or, for a note, clip or caption, which the
// index holds no citation for, made of the passage the search sent.
export async function hitCitation(hit: SearchHit): Promise<Citation> {
  if (hit.passage != null || !hit.sourceId) {
    return {
      path: hitName(hit),
      title: hitName(hit),
      content: hit.passage ?? hit.snippet ?? "",
      lineStart: hit.lineStart ?? null,
      lineEnd: hit.lineEnd ?? null,
      sourceName: hit.sourceName ?? null,
    };
  }
  return readCitation(hit.sourceId, hit);
}

// One search over everything collected (notes, clips, imported files, documents, media
// captions), ranked together, narrowed by kind or by source. The hits name what they are
// and where they came from; opening one shows its citation, which the caller places.
export function Search({ sources, onCitation }: { sources: DocumentSource[]; onCitation: (open: OpenCitation) => void }) {
  const [query, setQuery] = useDraft("knowledge.search", "");
  const [sourceId, setSourceId] = useState("");
  const [kind, setKind] = useState("");
  const [found, setFound] = useState<SearchHit[]>();
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<Failure>();
  const [busy, setBusy] = useState(false);
  const [searched, setSearched] = useState("");

  // The filters chosen now; a chosen source that was removed since falls back to all.
  const chosenFilters = () => ({
    sourceIds: sources.some((source) => source.id === sourceId) ? [sourceId] : [],
    kinds: kind ? [kind as CollectedKind] : [],
  });
  const run = async (text: string, filters: { sourceIds: string[]; kinds: CollectedKind[] }) => {
    if (!text) return setError({ told: () => t("knowledge.search.empty") });
    setBusy(true);
    setError(undefined);
    try {
      const answer = await searchCollected(text, filters);
      setFound(answer.hits ?? []);
      setSearched(text);
    } catch (reason) {
      setError({ told: () => errorText(reason) });
    } finally {
      setBusy(false);
    }
  };

  const open = async (hit: SearchHit) => {
    onCitation({ hit });
    try {
      onCitation({ hit, citation: await hitCitation(hit) });
    } catch (reason) {
      onCitation({ hit, error: { reason } });
    }
  };

  // The command menu's search lands here: the same query, its hit opened.
  useEffect(() => {
    const take = () => {
      const asked = takeRequestedSearch();
      if (!asked) return;
      // Asked from elsewhere, the search is over everything, as the menu showed it.
      setQuery(asked.query);
      setKind("");
      setSourceId("");
      void run(asked.query, { sourceIds: [], kinds: [] }).then(() => {
        if (asked.hit) void open(asked.hit);
      });
    };
    take();
    window.addEventListener(kSearchRequested, take);
    return () => window.removeEventListener(kSearchRequested, take);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  return (
    <section className="knowledge-card knowledge-search" aria-labelledby="knowledge-search-title">
      <h2 id="knowledge-search-title">{t("knowledge.search.title")}</h2>
      <form
        role="search"
        className="knowledge-search__form"
        onSubmit={(event) => {
          event.preventDefault();
          void run(query.trim(), chosenFilters());
        }}
      >
        <TextField label={t("knowledge.search.query")} type="search" value={query} onChange={(event) => setQuery(event.target.value)} />
        <SelectField
          label={t("knowledge.search.kind")}
          value={kind}
          onChange={(event) => setKind(event.target.value)}
          choices={[{ value: "", label: t("knowledge.search.allKinds") }, ...kCollectedKinds.map((value) => ({ value, label: hitKindLabel(value) }))]}
        />
        <SelectField
          label={t("knowledge.search.source")}
          value={sourceId}
          onChange={(event) => setSourceId(event.target.value)}
          choices={[{ value: "", label: t("knowledge.search.allSources") }, ...sources.map((source) => ({ value: source.id, label: backendText(source.name) }))]}
        />
        <Button type="submit" variant="primary" busy={busy}>
          <SearchIcon aria-hidden="true" size={16} />
          {t("knowledge.search.submit")}
        </Button>
      </form>
      {error ? <Banner tone="error">{failureText(error)}</Banner> : null}
      {found ? (
        <>
          <p className="knowledge__muted" role="status">
            {found.length === 0 ? t("knowledge.search.none", { query: searched }) : t("knowledge.search.count", { count: found.length, query: searched })}
          </p>
          <ol className="knowledge-hits" aria-label={t("knowledge.search.hits")}>
            {found.map((hit, index) => {
              const place = placeOf(hit);
              const from = hitFrom(hit);
              return (
                <li key={`${hit.blockId ?? hit.documentId ?? hit.path}-${index}`} data-kind={hit.kind ?? "document"}>
                  <Button variant="row" className="knowledge-hit" onClick={() => void open(hit)}>
                    <span className="knowledge-hit__kind">{hitKindLabel(hit.kind)}</span>
                    <span className="knowledge-hit__file">{hitName(hit)}</span>
                    {from ? <span className="knowledge-hit__from">{t("knowledge.hit.from", { source: from })}</span> : null}
                    {place ? <span className="knowledge-hit__place">{place}</span> : null}
                    <span className="knowledge-hit__snippet">{hit.snippet ?? ""}</span>
                  </Button>
                  <QuoteActions quote={() => readHitQuote(hit)} name={hitName(hit)} />
                </li>
              );
            })}
          </ol>
        </>
      ) : null}
    </section>
  );
}

export function citationQuote(hit: SearchHit, citation: Citation | undefined): Quote {
  return {
    text: citation?.content ?? citation?.quoteText ?? hit.snippet ?? "",
    source: shownPath(citation?.title ?? hit.title ?? citation?.path ?? hit.path),
    place: placeOf(citation ?? hit) || undefined,
    where: shownPath(citation?.path ?? hit.path),
  };
}

// A hit quotes its whole passage, read from the file; the snippet stands in when the
// file cannot be read now.
async function readHitQuote(hit: SearchHit): Promise<Quote> {
  const citation = await hitCitation(hit).catch(() => undefined);
  return citationQuote(hit, citation);
}

// The quoted text of one hit with its file and place. The text is the file's, shown as
// text and never read as markup.
export function CitationPanel({ open, onClose }: { open: OpenCitation; onClose: () => void }) {
  const citation = open.citation;
  const place = placeOf(citation ?? open.hit);
  return (
    <DetailPane
      className="knowledge-citation"
      title={t("knowledge.citation.title")}
      busy={!citation && !open.error}
      onClose={onClose}
      closeLabel={t("knowledge.close")}
      toolbar={citation ? <QuoteActions quote={citationQuote(open.hit, citation)} toolbar /> : null}
    >
      <p className="knowledge-citation__where">
        <span className="knowledge-citation__file">{shownPath(citation?.path ?? open.hit.path)}</span>
        {place ? <span className="knowledge-citation__place" data-place>{place}</span> : null}
      </p>
      {citation?.sourceName ? <p className="knowledge__muted">{t("knowledge.citation.source", { name: backendText(citation.sourceName) })}</p> : null}
      {open.error ? <Banner tone="error">{errorText(open.error.reason)}</Banner> : null}
      {citation ? (
        <blockquote className="knowledge-citation__quote">{citation.content ?? citation.quoteText ?? ""}</blockquote>
      ) : open.error ? null : (
        <p className="knowledge__muted">{t("knowledge.loading")}</p>
      )}
    </DetailPane>
  );
}
