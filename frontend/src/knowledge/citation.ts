import { t } from "../i18n";
import type { Citation, SearchHit } from "../ipc/knowledge";

// Where in its file a hit or a citation stands, in the words its kind of file uses: a
// page of a PDF, a slide of a deck, a sheet of a workbook, lines of a text.
export function placeOf(place: Pick<SearchHit | Citation, "blockType" | "page" | "lineStart" | "lineEnd" | "sectionPath">): string {
  const type = place.blockType ?? "";
  const section = place.sectionPath ?? [];
  if (type.startsWith("xlsx") || section[0] === "sheet") {
    const sheet = section[0] === "sheet" ? section[1] : undefined;
    if (sheet) return t("knowledge.place.sheet", { sheet });
  }
  if ((type.startsWith("pptx") || type.includes("slide") || section[0] === "slide") && place.page) {
    return t("knowledge.place.slide", { n: place.page });
  }
  if (type.startsWith("pdf") && place.page) return t("knowledge.place.page", { n: place.page });
  const { lineStart, lineEnd } = place;
  if (lineStart && lineEnd && lineEnd > lineStart) return t("knowledge.place.lines", { from: lineStart, to: lineEnd });
  if (lineStart) return t("knowledge.place.line", { n: lineStart });
  if (place.page) return t("knowledge.place.page", { n: place.page });
  return "";
}

// The words to show for a kind of catalog item.
export function kindLabel(kind: string): string {
  switch (kind) {
    case "document-source":
      return t("knowledge.kind.documentSource");
    case "redbook-note":
      return t("knowledge.kind.note");
    case "link-article":
    case "wechat-article":
    case "zhihu-answer":
    case "zhihu-article":
      return t("knowledge.hit.kind.clip");
    case "youtube-video":
      return t("knowledge.kind.video");
    default:
      return kind;
  }
}

// A passage to carry into a manuscript or the chat, with where it came from.
export interface Quote {
  text: string;
  // The file, note or page the passage is from, as the user knows it.
  source: string;
  place?: string;
  // Where to find it again: the file's path or the page's address.
  where?: string;
}

// The passage as Markdown: a block quote, then its citation line. The text is the
// source's own; only line breaks are given the quote's marker.
export function quoteMarkdown(quote: Quote): string {
  const body = quote.text.trim().split(/\r?\n/).map((line) => (line ? `> ${line}` : ">")).join("\n");
  const cited = [quote.source, quote.place, quote.where && quote.where !== quote.source ? quote.where : undefined]
    .filter((part): part is string => !!part)
    .join(" · ");
  return `${body}\n>\n> — ${t("handoff.citedFrom", { source: cited })}\n`;
}
