import {
  getModelSnapshot,
  getReadiness,
  kReadinessChanged,
  modelScopes,
  resolveRoute,
  type ModelSnapshot,
  type Readiness,
  type ResolvedRoute,
} from "../ipc/readiness";
import { getSettings, type Settings } from "../ipc/settings";
import { LiveValue } from "./live";

function isReadiness(payload: unknown): payload is Readiness {
  return typeof payload === "object" && payload !== null && typeof (payload as Readiness).ready === "boolean";
}

export const readiness = new LiveValue<Readiness>(getReadiness, {
  event: kReadinessChanged,
  fromEvent: (payload) => (isReadiness(payload) ? payload : undefined),
});

// `settings:updated` carries no settings, only that they changed: what shows them reads
// them again.
export const settings = new LiveValue<Settings>(getSettings, { reloadOn: ["settings:updated"] });
export const modelSnapshot = new LiveValue<ModelSnapshot>(getModelSnapshot, {
  reloadOn: ["settings:updated", kReadinessChanged],
});

// What each scope resolves to now. A scope whose resolution fails shows as unresolved
// rather than hiding the others.
export const resolvedRoutes = new LiveValue<{ scope: string; route: ResolvedRoute | null; error?: string }[]>(
  () =>
    Promise.all(
      modelScopes.map((scope) =>
        resolveRoute(scope).then(
          (route) => ({ scope, route }),
          (error: Error) => ({ scope, route: null, error: error.message }),
        ),
      ),
    ),
  { reloadOn: ["settings:updated", kReadinessChanged] },
);
