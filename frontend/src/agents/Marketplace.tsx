import { t } from "../i18n";
import type { MarketEntry, PluginMarketEntry } from "../ipc/agents";
import { Banner, Button, errorText, StatusBadge } from "../ui";
import type { CatalogueState } from "./skillsStore";

// The parts of a marketplace entry that differ between skills and plugins; the
// rest (author, description, repo, whether it is installed) they share.
export interface MarketView {
  name: string;
  version?: string | null;
  error?: string | null;
}

// A catalogue fetched only when the user asks for it, whose entries each offer an
// install that goes through the confirmation first (`ask`).
export function Marketplace<T extends MarketEntry | PluginMarketEntry>({ title, browse, empty, state, browsing, onBrowse, view, ask }: {
  title: string;
  browse: string;
  empty: string;
  state: CatalogueState<T>;
  browsing: boolean;
  onBrowse: () => void;
  view: (entry: T) => MarketView;
  ask: (entry: T) => void;
}) {
  const market = state.entries;
  return (
    <>
      <h3>{title}</h3>
      {market === undefined ? (
        <Button busy={browsing} onClick={onBrowse}>
          {browse}
        </Button>
      ) : market.length === 0 ? (
        <p className="setup-section__intro">{empty}</p>
      ) : (
        <ul className="agents-list" aria-label={title}>
          {market.map((entry) => {
            const { name, version, error } = view(entry);
            return (
              <li key={entry.id} className="agents-item">
                <div className="agents-item__head">
                  <h4>{name}</h4>
                  {entry.installed ? <StatusBadge tone="ok">{t("agents.skills.alreadyInstalled")}</StatusBadge> : null}
                </div>
                <p>{entry.description}</p>
                <p className="agents-item__where">
                  {entry.author} · <code>{entry.repo}</code>
                  {version ? ` · ${version}` : ""}
                </p>
                {error ? <p className="ui-field__error">{error}</p> : null}
                {entry.installed || error ? null : (
                  <Button onClick={() => ask(entry)}>
                    {t("agents.skills.install")}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {state.error ? <Banner tone="warning">{errorText(state.error)}</Banner> : null}
    </>
  );
}
