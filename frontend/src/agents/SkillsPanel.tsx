import { useState, type FormEvent } from "react";
import { useLive } from "../app/live";
import { t } from "../i18n";
import { list as listed } from "../i18n/format";
import { skillMarketplace, type MarketEntry, type Skill } from "../ipc/agents";
import { Button, Dialog, kDrawnPage, TextField, useDraft, useDrawnPages } from "../ui";
import { ActionBanners, Confirm, OutcomeBanner, type Outcome, type Pending } from "./InstallConfirm";
import { Marketplace } from "./Marketplace";
import { PluginsPanel } from "./PluginsPanel";
import { SkillItem } from "./SkillItem";
import { installFromRepo, installSkillFromMarket, removeSkill, skills, switchSkill, useCatalogue } from "./skillsStore";
import { useAction } from "./useAction";

function Skills() {
  const { value: list } = useLive(skills);
  const [source, setSource] = useDraft("agents.skills.source", "");
  const [ref, setRef] = useDraft("agents.skills.ref", "");
  const [pending, setPending] = useState<Pending | undefined>();
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const [removing, setRemoving] = useState<Skill | undefined>();
  const { busy, error, notice, run } = useAction();
  const [market, marketState] = useCatalogue(skillMarketplace);
  const drawn = useDrawnPages(list?.length ?? 0, kDrawnPage);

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
        const installed = await installFromRepo(url, ref.trim());
        setSource("");
        setRef("");
        return t("agents.skills.installed", { names: listed(installed.map((skill) => skill.name)) || "—" });
      },
    });
  }

  const askMarket = (entry: MarketEntry) =>
    setPending({
      title: t("agents.skills.installTitle"),
      lines: [[t("agents.skills.name"), entry.name], [t("agents.skills.source"), entry.repo], [t("agents.skills.author"), entry.author]],
      warning: t("agents.skills.installWarning"),
      run: async () => {
        await installSkillFromMarket(entry.id);
        await market.refresh();
        return t("agents.skills.installed", { names: entry.name });
      },
    });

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
      <ActionBanners error={error} notice={notice} />
      {list === undefined ? (
        <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : list.length === 0 ? (
        <p className="setup-section__intro">{t("agents.skills.none")}</p>
      ) : (
        <ul className="agents-list" aria-label={t("agents.skills.list")}>
          {list.slice(0, drawn.shown).map((skill) => (
            <SkillItem key={skill.name} skill={skill} switching={busy === `switch-${skill.name}`}
              onSwitch={() => void run(`switch-${skill.name}`, () => switchSkill(skill))}
              onRemove={() => setRemoving(skill)} />
          ))}
          {drawn.end}
        </ul>
      )}
      <Marketplace title={t("agents.skills.market")} browse={t("agents.skills.browse")} empty={t("agents.skills.marketEmpty")}
        state={marketState} browsing={busy === "market"} onBrowse={() => void run("market", () => market.browse())}
        view={(entry) => ({ name: entry.name })} ask={askMarket} />
      <Confirm pending={pending} onClose={() => setPending(undefined)} onDone={setOutcome} />
      <Dialog open={removing !== undefined} title={t("agents.skills.removeTitle", { name: removing?.name ?? "" })} onClose={() => setRemoving(undefined)}
        actions={
          <Button variant="danger" onClick={() => {
            const skill = removing;
            setRemoving(undefined);
            if (skill) void run(`remove-${skill.name}`, async () => {
              await removeSkill(skill);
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

export function SkillsPanel() {
  return (
    <>
      <Skills />
      <PluginsPanel />
    </>
  );
}
