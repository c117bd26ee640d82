import { useEffect, useState, type FormEvent, type ReactNode } from "react";
import { t } from "../i18n";
import { list } from "../i18n/format";
import { skillScope } from "../i18n/backendText";
import {
  installMarketPlugin,
  installMarketSkill,
  installPlugin,
  installSkillsFromRepo,
  kPluginsChanged,
  listPlugins,
  listSkills,
  pluginMarketplace,
  setPluginEnabled,
  setSkillEnabled,
  skillMarketplace,
  uninstallPlugin,
  uninstallSkill,
  type MarketEntry,
  type Plugin,
  type PluginMarketEntry,
  type Skill,
  type SkillChange,
} from "../ipc/agents";
import { events } from "../ipc/events";
import { Banner, Button, Dialog, errorText, StatusBadge, TextField } from "../ui";

// Something the user is about to bring in from outside, shown before anything is
// fetched: where it comes from and what it becomes.
interface Pending {
  title: string;
  lines: [string, string][];
  warning: string;
  run: () => Promise<string>;
}

function useAction() {
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  async function run(key: string, action: () => Promise<string | void>) {
    setBusy(key);
    setError("");
    setNotice("");
    try {
      const done = await action();
      if (done) setNotice(done);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  }
  const banners: ReactNode = (
    <>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
    </>
  );
  return { busy, run, banners };
}

interface Outcome {
  ok: boolean;
  text: string;
}

function OutcomeBanner({ outcome }: { outcome: Outcome | undefined }) {
  if (!outcome) return null;
  return <Banner tone={outcome.ok ? "success" : "error"}>{outcome.text}</Banner>;
}

function Confirm({ pending, onClose, onDone }: { pending: Pending | undefined; onClose: () => void; onDone: (outcome: Outcome) => void }) {
  return (
    <Dialog open={pending !== undefined} title={pending?.title ?? ""} onClose={onClose}
      actions={
        <Button variant="primary" onClick={() => {
          const chosen = pending;
          onClose();
          if (chosen) {
            chosen.run().then(
              (text) => onDone({ ok: true, text }),
              (reason) => onDone({ ok: false, text: t("agents.install.failed", { reason: errorText(reason) }) }),
            );
          }
        }}>
          {t("agents.install.confirm")}
        </Button>
      }>
      <dl className="agents-preview">
        {(pending?.lines ?? []).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <code>{value}</code>
            </dd>
          </div>
        ))}
      </dl>
      <p>{pending?.warning}</p>
    </Dialog>
  );
}

// The parts of a marketplace entry that differ between skills and plugins; the
// rest (author, description, repo, whether it is installed) they share.
interface MarketView {
  name: string;
  version?: string | null;
  error?: string | null;
}

type RunAction = (key: string, action: () => Promise<string | void>) => Promise<void>;

// A catalogue fetched only when the user asks for it, whose entries each offer an
// install that goes through the confirmation first. `refresh` reloads the list so
// the entry just installed shows as such.
function Marketplace<T extends MarketEntry | PluginMarketEntry>({ title, browse, empty, fetch, busy, run, view, ask }: {
  title: string;
  browse: string;
  empty: string;
  fetch: () => Promise<T[]>;
  busy: string;
  run: RunAction;
  view: (entry: T) => MarketView;
  ask: (entry: T, refresh: () => Promise<void>) => void;
}) {
  const [market, setMarket] = useState<T[] | undefined>();
  const [marketError, setMarketError] = useState("");
  const refresh = async () => setMarket(await fetch().catch(() => market));
  return (
    <>
      <h3>{title}</h3>
      {market === undefined ? (
        <Button busy={busy === "market"} onClick={() => void run("market", async () => {
          setMarketError("");
          try {
            setMarket(await fetch());
          } catch (reason) {
            setMarketError(errorText(reason));
          }
        })}>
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
                  <Button onClick={() => ask(entry, refresh)}>
                    {t("agents.skills.install")}
                  </Button>
                )}
              </li>
            );
          })}
        </ul>
      )}
      {marketError ? <Banner tone="warning">{marketError}</Banner> : null}
    </>
  );
}

// A skill turned off because its text or folder changed after the user turned it on,
// by something other than the user (the agent's own commands can write in the
// workspace): what changed, so the user can look before turning it on again. The texts
// are shown as text, never rendered.
function SkillChangeNotice({ skill, change }: { skill: Skill; change: SkillChange }) {
  return (
    <div className="agents-skill-change" role="group" aria-label={t("agents.skills.changeTitle", { name: skill.name })}>
      <Banner tone="warning">
        {change.kind === "folder"
          ? t("agents.skills.changedFolder", { from: change.previousFolder ?? "—", to: skill.folder ?? "—" })
          : t("agents.skills.changedText")}
      </Banner>
      {change.previousBody !== change.body ? (
        <details>
          <summary>{t("agents.skills.showChange")}</summary>
          <div className="agents-skill-change__texts">
            <figure>
              <figcaption>{t("agents.skills.previousText")}</figcaption>
              <pre>{change.previousBody ?? "—"}</pre>
            </figure>
            <figure>
              <figcaption>{t("agents.skills.currentText")}</figcaption>
              <pre>{change.body ?? "—"}</pre>
            </figure>
          </div>
        </details>
      ) : null}
    </div>
  );
}

function Skills() {
  const [skills, setSkills] = useState<Skill[] | undefined>();
  const [source, setSource] = useState("");
  const [ref, setRef] = useState("");
  const [pending, setPending] = useState<Pending | undefined>();
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const [removing, setRemoving] = useState<Skill | undefined>();
  const { busy, run, banners } = useAction();

  const load = () => listSkills().then(setSkills, () => setSkills([]));
  useEffect(() => void load(), []);

  function askRepo(event: FormEvent) {
    event.preventDefault();
    setOutcome(undefined);
    const url = source.trim();
    if (!url) return;
    setPending({
      title: t("agents.skills.installTitle"),
      lines: [[t("agents.skills.source"), url], ...(ref.trim() ? [[t("agents.skills.ref"), ref.trim()] as [string, string]] : [])],
      warning: t("agents.skills.installWarning"),
      run: async () => {
        const installed = await installSkillsFromRepo(url, ref.trim() || undefined);
        await load();
        setSource("");
        setRef("");
        return t("agents.skills.installed", { names: list(installed.map((skill) => skill.name)) || "—" });
      },
    });
  }

  return (
    <section className="setup-section" aria-labelledby="skills-heading">
      <h2 id="skills-heading">{t("agents.skills.title")}</h2>
      <p className="setup-section__intro">{t("agents.skills.intro")}</p>
      <form className="setup-form agents-add" noValidate onSubmit={askRepo}>
        <TextField label={t("agents.skills.source")} name="skill-source" value={source} spellCheck={false} autoComplete="off"
          hint={t("agents.skills.sourceHint")} onChange={(event) => setSource(event.target.value)} />
        <TextField label={t("agents.skills.ref")} name="skill-ref" value={ref} spellCheck={false} autoComplete="off"
          onChange={(event) => setRef(event.target.value)} />
        <div className="setup-form__actions">
          <Button type="submit" variant="primary" disabled={source.trim() === ""}>
            {t("agents.skills.install")}
          </Button>
        </div>
      </form>
      <OutcomeBanner outcome={outcome} />
      {banners}
      {skills === undefined ? (
        <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : skills.length === 0 ? (
        <p className="setup-section__intro">{t("agents.skills.none")}</p>
      ) : (
        <ul className="agents-list" aria-label={t("agents.skills.list")}>
          {skills.map((skill) => (
            <li key={skill.name} className="agents-item" aria-labelledby={`skill-${skill.name}`}>
              <div className="agents-item__head">
                <h3 id={`skill-${skill.name}`}>{skill.name}</h3>
                {skill.change ? (
                  <StatusBadge tone="warning">{t("agents.skills.changed")}</StatusBadge>
                ) : (
                  <StatusBadge tone={skill.disabled ? "neutral" : "ok"}>
                    {skill.disabled ? t("agents.skills.disabled") : t("agents.skills.enabled")}
                  </StatusBadge>
                )}
              </div>
              <p>{skill.description}</p>
              {skill.change ? <SkillChangeNotice skill={skill} change={skill.change} /> : null}
              <p className="agents-item__where">
                {skill.isBuiltin ? t("agents.skills.builtin") : t("agents.skills.scope", { scope: skillScope(skill.sourceScope) })}
                {skill.version ? ` · ${skill.version}` : ""} · <code>{skill.location}</code>
              </p>
              <div className="setup-form__actions">
                <Button busy={busy === `switch-${skill.name}`}
                  onClick={() => void run(`switch-${skill.name}`, async () => {
                    await setSkillEnabled(skill.name, skill.disabled);
                    await load();
                  })}>
                  {skill.change ? t("agents.skills.enableChanged") : skill.disabled ? t("agents.skills.enable") : t("agents.skills.disable")}
                </Button>
                {skill.isBuiltin ? null : (
                  <Button variant="danger" onClick={() => setRemoving(skill)}>
                    {t("agents.skills.remove")}
                  </Button>
                )}
              </div>
            </li>
          ))}
        </ul>
      )}
      <Marketplace title={t("agents.skills.market")} browse={t("agents.skills.browse")} empty={t("agents.skills.marketEmpty")}
        fetch={skillMarketplace} busy={busy} run={run}
        view={(entry) => ({ name: entry.name })}
        ask={(entry, refresh) => setPending({
          title: t("agents.skills.installTitle"),
          lines: [[t("agents.skills.name"), entry.name], [t("agents.skills.source"), entry.repo], [t("agents.skills.author"), entry.author]],
          warning: t("agents.skills.installWarning"),
          run: async () => {
            await installMarketSkill(entry.id);
            await load();
            await refresh();
            return t("agents.skills.installed", { names: entry.name });
          },
        })} />
      <Confirm pending={pending} onClose={() => setPending(undefined)} onDone={setOutcome} />
      <Dialog open={removing !== undefined} title={t("agents.skills.removeTitle", { name: removing?.name ?? "" })} onClose={() => setRemoving(undefined)}
        actions={
          <Button variant="danger" onClick={() => {
            const skill = removing;
            setRemoving(undefined);
            if (skill) void run(`remove-${skill.name}`, async () => {
              await uninstallSkill(skill.name);
              await load();
              return t("agents.skills.removed", { name: skill.name });
            });
          }}>
            {t("agents.skills.remove")}
          </Button>
        }>
        <p>{t("agents.skills.removeBody")}</p>
      </Dialog>
    </section>
  );
}

function Plugins() {
  const [plugins, setPlugins] = useState<Plugin[] | undefined>();
  const [path, setPath] = useState("");
  const [pending, setPending] = useState<Pending | undefined>();
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const { busy, run, banners } = useAction();
  const load = () => listPlugins().then(setPlugins, () => setPlugins([]));
  useEffect(() => {
    void load();
    return events.on(kPluginsChanged, () => void load());
  }, []);

  return (
    <section className="setup-section" aria-labelledby="plugins-heading">
      <h2 id="plugins-heading">{t("agents.plugins.title")}</h2>
      <p className="setup-section__intro">{t("agents.plugins.intro")}</p>
      <form className="setup-form agents-add" noValidate onSubmit={(event) => {
        event.preventDefault();
        setOutcome(undefined);
        const folder = path.trim();
        if (!folder) return;
        setPending({
          title: t("agents.plugins.installTitle"),
          lines: [[t("agents.plugins.path"), folder]],
          warning: t("agents.plugins.installWarning"),
          run: async () => {
            await installPlugin(folder);
            await load();
            setPath("");
            return t("agents.plugins.installed");
          },
        });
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
      {banners}
      {plugins === undefined ? null : plugins.length === 0 ? (
        <p className="setup-section__intro">{t("agents.plugins.none")}</p>
      ) : (
        <ul className="agents-list" aria-label={t("agents.plugins.title")}>
          {plugins.map((plugin) => (
            <li key={plugin.id} className="agents-item">
              <div className="agents-item__head">
                <h3>{plugin.name}</h3>
                <StatusBadge tone={plugin.enabled ? "ok" : "neutral"}>
                  {plugin.enabled ? t("agents.skills.enabled") : t("agents.skills.disabled")}
                </StatusBadge>
              </div>
              {plugin.description ? <p>{plugin.description}</p> : null}
              <p className="agents-item__where">{plugin.version}</p>
              <div className="setup-form__actions">
                <Button busy={busy === `switch-${plugin.id}`} onClick={() => void run(`switch-${plugin.id}`, async () => {
                  await setPluginEnabled(plugin.id, !plugin.enabled);
                  await load();
                })}>
                  {plugin.enabled ? t("agents.skills.disable") : t("agents.skills.enable")}
                </Button>
                <Button variant="danger" busy={busy === `remove-${plugin.id}`} onClick={() => void run(`remove-${plugin.id}`, async () => {
                  await uninstallPlugin(plugin.id);
                  await load();
                })}>
                  {t("agents.skills.remove")}
                </Button>
              </div>
            </li>
          ))}
        </ul>
      )}
      <Marketplace title={t("agents.plugins.market")} browse={t("agents.plugins.browse")} empty={t("agents.plugins.marketEmpty")}
        fetch={pluginMarketplace} busy={busy} run={run}
        view={(entry) => ({ name: entry.displayName || entry.name, version: entry.version, error: entry.error })}
        ask={(entry, refresh) => setPending({
          title: t("agents.plugins.installTitle"),
          lines: [
            [t("agents.skills.name"), entry.displayName || entry.name],
            [t("agents.skills.source"), entry.repo],
            [t("agents.plugins.capabilities"), list(entry.capabilities) || "—"],
            ...(entry.packageUrl ? [[t("agents.plugins.package"), entry.packageUrl] as [string, string]] : []),
          ],
          warning: t("agents.plugins.installWarning"),
          run: async () => {
            await installMarketPlugin(entry);
            await load();
            await refresh();
            return t("agents.plugins.installed");
          },
        })} />
      <Confirm pending={pending} onClose={() => setPending(undefined)} onDone={setOutcome} />
    </section>
  );
}

export function SkillsPanel() {
  return (
    <>
      <Skills />
      <Plugins />
    </>
  );
}
