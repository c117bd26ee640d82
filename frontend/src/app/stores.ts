import { getModelSnapshot, getReadiness, kReadinessChanged, type ModelSnapshot, type Readiness } from "../ipc/readiness";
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
