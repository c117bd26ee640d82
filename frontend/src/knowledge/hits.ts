import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { kCollectedKinds, type SearchHit } from "../ipc/knowledge";
import { shownPath } from "../ui";

// What a knowledge hit is and where it came from, in the page's language, for the
// knowledge screen's search and the command menu alike.

export function hitKindLabel(kind: SearchHit["kind"]): string {
  return t(`knowledge.hit.kind.${kind && kCollectedKinds.includes(kind) ? kind : "document"}` as MessageKey);
}

// The name the creator knows a hit by: a note's or clip's title, a file's own name.
export function hitName(hit: SearchHit): string {
  if (hit.kind === "note" || hit.kind === "clip" || hit.kind === "media") return hit.title?.trim() || shownPath(hit.name ?? hit.path);
  return shownPath(hit.path);
}

// Where a hit came from: its source's name, a clip's site.
export function hitFrom(hit: SearchHit): string {
  return hit.sourceName ? backendText(hit.sourceName) : "";
}

// A search another screen asked the knowledge screen for (the command menu): its query,
// and the hit to open. Kept until the screen's search takes it, whether it was showing
// already (told by the event) or mounts next.
export const kSearchRequested = "vantor:knowledge-search-requested";
let requested: { query: string; hit?: SearchHit } | undefined;

export function requestKnowledgeSearch(query: string, hit?: SearchHit): void {
  requested = { query, ...(hit ? { hit } : {}) };
  window.dispatchEvent(new Event(kSearchRequested));
}

export function takeRequestedSearch(): { query: string; hit?: SearchHit } | undefined {
  const taken = requested;
  requested = undefined;
  return taken;
}
