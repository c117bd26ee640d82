import { useEffect, useState } from "react";
import { useLive } from "../app/live";
import { modelSnapshot } from "../app/stores";
import { t } from "../i18n";
import type { ModelChoice } from "../ipc/chat";
import { resolveRoute } from "../ipc/readiness";
import { Menu, type MenuItem } from "../ui";
import { ModelIcon } from "../ui/icons";
import { modelOptions, validChoice } from "./modelChoice";

// The model the session's next message goes to, and the configured ones it can switch to.
export function ModelChip({ choice, onChoose }: { choice: ModelChoice | null; onChoose: (next: ModelChoice | null) => void }) {
  const snapshot = useLive(modelSnapshot);
  const providers = snapshot.value?.providers ?? [];
  const options = modelOptions(providers);
  const [fallback, setFallback] = useState<string | null>(null);
  const stamp = snapshot.value?.updatedAt;
  useEffect(() => {
    let stale = false;
    resolveRoute("chat").then(
      (route) => !stale && setFallback(route?.modelName || null),
      () => !stale && setFallback(null),
    );
    return () => {
      stale = true;
    };
  }, [stamp]);

  const chosen = validChoice(choice, options);
  // A choice whose source has gone is dropped once the sources are known, so no send
  // names a model the user can no longer see.
  const loaded = snapshot.value !== undefined;
  useEffect(() => {
    if (loaded && choice && !chosen) onChoose(null);
  }, [loaded, choice, chosen, onChoose]);
  const sourceName = (id: string) => providers.find((p) => p.id === id)?.name || id;
  const defaultLabel = fallback ? t("chat.model.default", { model: fallback }) : t("chat.model.defaultUnknown");
  const items: MenuItem[] = [
    { label: defaultLabel, checked: chosen === null, onSelect: () => onChoose(null) },
    ...options.map((option) => ({
      label: t("chat.model.option", { model: option.model, source: sourceName(option.sourceId) }),
      checked: chosen?.sourceId === option.sourceId && chosen.model === option.model,
      onSelect: () => onChoose(option),
    })),
  ];
  const text = chosen ? chosen.model : fallback ?? (options.length === 0 ? t("chat.model.none") : t("chat.model.defaultUnknown"));
  return <Menu label={t("chat.model.label")} icon={ModelIcon} text={text} items={items} />;
}
