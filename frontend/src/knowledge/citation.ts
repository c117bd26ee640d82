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
    case "youtube-video":
      return t("knowledge.kind.video");
    default:
      return kind;
  }
}
