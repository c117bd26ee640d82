import { useState } from "react";
import type { Citation, DocumentSource, SearchHit } from "../ipc/knowledge";
import { readCitation, searchSource } from "../ipc/knowledge";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import { Banner, Button, DetailPane, SelectField, TextField, errorText, failureText, shownPath, useDraft, type Failure } from "../ui";
import { SearchIcon } from "../ui/icons";
import { placeOf, type Quote } from "./citation";
import { QuoteActions } from "./QuoteActions";

export interface OpenCitation {
  hit: SearchHit;
  citation?: Citation;
  // Why the citation could not be read, kept as it came so the panel words it in the
  // page's language when shown.
  error?: { reason: unknown };
}

interface Found {
  sourceId: string;
  hit: SearchHit;
}

// A search over one document source or all of them. The hits name their place; opening
// one reads its citation, which the caller shows.
export function Search({ sources, onCitation }: { sources: DocumentSource[]; onCitation: (open: OpenCitation) => void }) {
  const [query, setQuery] = useDraft("knowledge.search", "");
  const [sourceId, setSourceId] = useState("");
  const [found, setFound] = useState<Found[]>();
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<Failure>();
  const [busy, setBusy] = useState(false);
  const [searched, setSearched] = useState("");

  const run = async () => {
    const text = query.trim();
    if (!text) return setError({ told: () => t("knowledge.search.empty") });
    // A chosen source that was removed since falls back to all of them.
    const picked = sources.filter((source) => source.id === sourceId);
    const chosen = picked.length > 0 ? picked : sources;
    if (chosen.length === 0) return setError({ told: () => t("knowledge.search.noSources") });
    setBusy(true);
    setError(undefined);
    try {
      const answers = await Promise.allSettled(chosen.map((source) => searchSource(source.id, text)));
      const hits: Found[] = [];
      const failures: unknown[] = [];
      answers.forEach((answer, index) => {
        if (answer.status === "fulfilled") for (const hit of answer.value.hits ?? []) hits.push({ sourceId: chosen[index]!.id, hit });
        else failures.push(answer.reason);
      });
      setFound(hits);
      setSearched(text);
      if (failures.length > 0) setError({ told: () => failures.map(errorText).join("\n") });
    } finally {
      setBusy(false);
    }
  };

  const open = async ({ sourceId: source, hit }: Found) => {
    onCitation({ hit });
    try {
      onCitation({ hit, citation: await readCitation(source, hit) });
    } catch (reason) {
      onCitation({ hit, error: { reason } });
    }
  };

  return (
    <section className="knowledge-card knowledge-search" aria-labelledby="knowledge-search-title">
      <h2 id="knowledge-search-title">{t("knowledge.search.title")}</h2>
      <form
        role="search"
        className="knowledge-search__form"
        onSubmit={(event) => {
          event.preventDefault();
          void run();
        }}
      >
        <TextField label={t("knowledge.search.query")} type="search" value={query} onChange={(event) => setQuery(event.target.value)} />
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
            {found.map((entry, index) => {
              const place = placeOf(entry.hit);
              return (
                <li key={`${entry.hit.blockId ?? entry.hit.path}-${index}`}>
                  <Button variant="row" className="knowledge-hit" onClick={() => void open(entry)}>
                    <span className="knowledge-hit__file">{shownPath(entry.hit.path)}</span>
                    {place ? <span className="knowledge-hit__place">{place}</span> : null}
                    <span className="knowledge-hit__snippet">{entry.hit.snippet ?? ""}</span>
                  </Button>
                  <QuoteActions quote={() => readHitQuote(entry)} name={shownPath(entry.hit.path)} />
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
async function readHitQuote({ sourceId, hit }: Found): Promise<Quote> {
  const citation = await readCitation(sourceId, hit).catch(() => undefined);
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
