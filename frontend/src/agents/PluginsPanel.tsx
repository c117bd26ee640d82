import { useState } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { list as listed } from "../i18n/format";
import { pluginMarketplace, type Plugin, type PluginMarketEntry } from "../ipc/agents";
import { Button, StatusBadge, TextField, useDraft } from "../ui";
import { ActionBanners, Confirm, OutcomeBanner, type Outcome, type Pending } from "./InstallConfirm";
import { Marketplace } from "./Marketplace";
import { installPluginFolder, installPluginFromMarket, plugins, removePlugin, switchPlugin, useCatalogue } from "./skillsStore";
import { useAction } from "./useAction";

function PluginItem({ plugin, busy, onSwitch, onRemove }: { plugin: Plugin; busy: string; onSwitch: () => void; onRemove: () => void }) {
  return (
    <li className="agents-item">
      <div className="agents-item__head">
        <h3>{plugin.name}</h3>
        <StatusBadge tone={plugin.enabled ? "ok" : "neutral"}>
          {plugin.enabled ? t("agents.skills.enabled") : t("agents.skills.disabled")}
        </StatusBadge>
      </div>
      {plugin.description ? <p>{plugin.description}</p> : null}
      <p className="agents-item__where">{plugin.version}</p>
      <div className="setup-form__actions">
        <Button busy={busy === `switch-${plugin.id}`} onClick={onSwitch}>
          {plugin.enabled ? t("agents.skills.disable") : t("agents.skills.enable")}
        </Button>
        <Button variant="danger" busy={busy === `remove-${plugin.id}`} onClick={onRemove}>
          {t("agents.skills.remove")}
        </Button>
      </div>
    </li>
  );
}

export function PluginsPanel() {
  const { value: list } = useLive(plugins);
  const [path, setPath] = useDraft("agents.plugins.path", "");
  const [pending, setPending] = useState<Pending | undefined>();
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const { busy, error, notice, run } = useAction();
  const [market, marketState] = useCatalogue(pluginMarketplace);

  const askFolder = () => {
    setOutcome(undefined);
    const folder = path.trim();
    if (!folder) return;
    setPending({
      title: t("agents.plugins.installTitle"),
      lines: [[t("agents.plugins.path"), folder]],
      warning: t("agents.plugins.installWarning"),
      run: async () => {
        await installPluginFolder(folder);
        setPath("");
        return t("agents.plugins.installed");
      },
    });
  };
  const askMarket = (entry: PluginMarketEntry) =>
    setPending({
      title: t("agents.plugins.installTitle"),
      lines: [
        [t("agents.skills.name"), entry.displayName || entry.name],
        [t("agents.skills.source"), entry.repo],
        [t("agents.plugins.capabilities"), listed(entry.capabilities) || "—"],
        ...(entry.packageUrl ? [[t("agents.plugins.package"), entry.packageUrl] as [string, string]] : []),
      ],
      warning: t("agents.plugins.installWarning"),
      run: async () => {
        await installPluginFromMarket(entry);
        await market.refresh();
        return t("agents.plugins.installed");
      },
    });

  return (
    <section className="setup-section" aria-labelledby="plugins-heading">
      <h2 id="plugins-heading">{t("agents.plugins.title")}</h2>
      <p className="setup-section__intro">{t("agents.plugins.intro")}</p>
      <form className="setup-form agents-add" noValidate onSubmit={(event) => {
        event.preventDefault();
        askFolder();
      }}>
        <TextField label={t("agents.plugins.path")} name="plugin-path" value={path} spellCheck={false} autoComplete="off"
          onChange={(event) => setPath(event.target.value)} />
        <div className="setup-form__actions">
          <Button type="submit" variant="primary" disabled={path.trim() === ""}>
            {t("agents.plugins.install")}
          </Button>
        </div>
      </form>
      <OutcomeBanner outcome={outcome} />
      <ActionBanners error={error} notice={notice} />
      {list === undefined ? null : list.length === 0 ? (
        <p className="setup-section__intro">{t("agents.plugins.none")}</p>
      ) : (
        <ul className="agents-list" aria-label={t("agents.plugins.title")}>
          {list.map((plugin) => (
            <PluginItem key={plugin.id} plugin={plugin} busy={busy}
              onSwitch={() => void run(`switch-${plugin.id}`, () => switchPlugin(plugin))}
              onRemove={() => void run(`remove-${plugin.id}`, () => removePlugin(plugin))} />
          ))}
        </ul>
      )}
      <Marketplace title={t("agents.plugins.market")} browse={t("agents.plugins.browse")} empty={t("agents.plugins.marketEmpty")}
        state={marketState} browsing={busy === "market"} onBrowse={() => void run("market", () => market.browse())}
        view={(entry) => ({ name: entry.displayName || entry.name, version: entry.version, error: entry.error })}
        ask={askMarket} />
      <Confirm pending={pending} onClose={() => setPending(undefined)} onDone={setOutcome} />
    </section>
  );
}
