import type { ModelChoice } from "../ipc/chat";
import type { ProviderSummary } from "../ipc/readiness";

// The model a session was switched to, kept in the page per session: the back end takes
// a model with each request but keeps none per session, so the page names it on every
// send. No entry means the chat route's default.
const kPrefix = "vantor.chat.model:";

function key(sessionId: string | null): string {
  return kPrefix + (sessionId ?? "new");
}

export function loadModelChoice(sessionId: string | null): ModelChoice | null {
  try {
    const raw = localStorage.getItem(key(sessionId));
    if (!raw) return null;
    const value = JSON.parse(raw) as Partial<ModelChoice>;
    return typeof value.sourceId === "string" && typeof value.model === "string" && value.sourceId && value.model
      ? { sourceId: value.sourceId, model: value.model }
      : null;
  } catch {
    return null;
  }
}

export function saveModelChoice(sessionId: string | null, choice: ModelChoice | null): void {
  try {
    if (choice) localStorage.setItem(key(sessionId), JSON.stringify(choice));
    else localStorage.removeItem(key(sessionId));
  } catch {
    // A refused storage keeps the choice for this page only.
  }
}

// Every model of every source the user has set up: the one each was configured with and
// those its last connection test found, in the sources' order.
export function modelOptions(providers: ProviderSummary[]): ModelChoice[] {
  const seen = new Set<string>();
  const out: ModelChoice[] = [];
  for (const provider of providers) {
    if (!provider.id) continue;
    for (const model of [provider.model, ...(provider.models ?? [])]) {
      const id = `${provider.id}\n${model}`;
      if (!model || seen.has(id)) continue;
      seen.add(id);
      out.push({ sourceId: provider.id, model });
    }
  }
  return out;
}

// A stored choice whose source has since been removed or changed is dropped, so a send
// never names a model the user can no longer see.
export function validChoice(choice: ModelChoice | null, options: ModelChoice[]): ModelChoice | null {
  if (!choice) return null;
  return options.some((o) => o.sourceId === choice.sourceId && o.model === choice.model) ? choice : null;
}
