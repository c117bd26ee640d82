import { Command } from "cmdk";
import { Popover } from "radix-ui";
import { useEffect, useState } from "react";
import { useLive } from "../app/live";
import { modelSnapshot, readiness } from "../app/stores";
import { t } from "../i18n";
import { backendText } from "../i18n/backendText";
import type { ModelChoice } from "../ipc/chat";
import { resolveRoute, testConnection } from "../ipc/readiness";
import { Button } from "../ui";
import { ModelIcon } from "../ui/icons";
import { modelOptions, validChoice } from "./modelChoice";

const kDefault = "\u0000default";
const itemValue = (choice: ModelChoice) => `${choice.sourceId}\u0000${choice.model}`;
// Typing finds the models whose name, or whose source's name, holds what was typed.
const byName = (_value: string, search: string, keywords?: string[]) =>
  (keywords ?? []).some((word) => word.toLowerCase().includes(search.trim().toLowerCase())) ? 1 : 0;

// The model the session's next message goes to: the default of the settings, or any model
// of any source set up, grouped by source and found by typing. The lists are those the
// sources' last connection tests found; asking again tests each saved source anew.
export function ModelChip({ choice, onChoose }: { choice: ModelChoice | null; onChoose: (next: ModelChoice | null) => void }) {
  const snapshot = useLive(modelSnapshot);
  const providers = snapshot.value?.providers ?? [];
  const options = modelOptions(providers);
  const [fallback, setFallback] = useState<string | null>(null);
  const [open, setOpen] = useState(false);
  const [refreshing, setRefreshing] = useState(false);
  const [refreshNote, setRefreshNote] = useState("");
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

  const sourceName = (id: string) => backendText(providers.find((p) => p.id === id)?.name) || id;
  const groups = providers
    .map((provider) => ({ provider, models: options.filter((option) => option.sourceId === provider.id) }))
    .filter((group) => group.models.length > 0);
  const defaultLabel = fallback ? t("chat.model.default", { model: fallback }) : t("chat.model.defaultUnknown");
  const text = chosen ? chosen.model : fallback ?? (options.length === 0 ? t("chat.model.none") : t("chat.model.defaultUnknown"));
  const label = t("chat.model.label");
  const pick = (next: ModelChoice | null) => {
    onChoose(next);
    setOpen(false);
  };
  const refresh = async () => {
    setRefreshing(true);
    setRefreshNote("");
    const saved = providers.filter((provider) => !provider.isOfficial);
    const tests = await Promise.allSettled(saved.map((provider) => testConnection({ sourceId: provider.id })));
    const failed = saved.filter((_, index) => {
      const test = tests[index]!;
      return test.status === "rejected" || !test.value.success;
    });
    // A passed test also makes the source's route a checked one.
    await Promise.all([modelSnapshot.reload(), readiness.reload()]).catch(() => undefined);
    setRefreshing(false);
    setRefreshNote(
      failed.length === 0
        ? t("chat.model.refreshed")
        : t("chat.model.refreshFailed", { sources: failed.map((provider) => sourceName(provider.id)).join(t("chat.model.listJoin")) }),
    );
  };
  const mark = (on: boolean) =>
    on ? (
      <span className="model-menu__check">
        <span aria-hidden="true">✓</span>
        <span className="sr-only">{t("chat.model.chosen")}</span>
      </span>
    ) : null;

  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger className="ui-button ui-button--ghost ui-chip" aria-label={`${label}: ${text}`} title={label}>
        <ModelIcon aria-hidden="true" size={14} />
        <span className="ui-chip__text">{text}</span>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="model-menu" align="end" sideOffset={4} aria-label={label}>
          <Command label={t("chat.model.menu")} className="model-menu__content" filter={byName} defaultValue={chosen ? itemValue(chosen) : kDefault}>
            <Command.Input className="model-menu__input" placeholder={t("chat.model.search")} />
            <Command.List className="model-menu__list" label={t("chat.model.list")}>
              <Command.Empty className="model-menu__empty">{t("chat.model.noMatch")}</Command.Empty>
              <Command.Item value={kDefault} keywords={[defaultLabel]} className="model-menu__item" onSelect={() => pick(null)}>
                <span>{defaultLabel}</span>
                {mark(chosen === null)}
              </Command.Item>
              {groups.map(({ provider, models }) => (
                <Command.Group key={provider.id} heading={sourceName(provider.id)} className="model-menu__group">
                  {models.map((option) => (
                    <Command.Item
                      key={option.model}
                      value={itemValue(option)}
                      keywords={[option.model, sourceName(provider.id)]}
                      className="model-menu__item"
                      onSelect={() => pick(option)}
                    >
                      <span data-foreign="model">{option.model}</span>
                      {mark(chosen?.sourceId === option.sourceId && chosen.model === option.model)}
                    </Command.Item>
                  ))}
                </Command.Group>
              ))}
            </Command.List>
          </Command>
          <div className="model-menu__foot">
            <Button variant="ghost" size="small" busy={refreshing} onClick={() => void refresh()}>
              {t("chat.model.refresh")}
            </Button>
            <span className="model-menu__note" role="status">
              {refreshNote}
            </span>
          </div>
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
