import { t } from "../i18n";
import { skillScope } from "../i18n/backendText";
import type { Skill, SkillChange } from "../ipc/agents";
import { Banner, Button, StatusBadge } from "../ui";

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

export function SkillItem({ skill, switching, onSwitch, onRemove }: {
  skill: Skill;
  switching: boolean;
  onSwitch: () => void;
  onRemove: () => void;
}) {
  return (
    <li className="agents-item" aria-labelledby={`skill-${skill.name}`}>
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
        <Button busy={switching} onClick={onSwitch}>
          {skill.change ? t("agents.skills.enableChanged") : skill.disabled ? t("agents.skills.enable") : t("agents.skills.disable")}
        </Button>
        {skill.isBuiltin ? null : (
          <Button variant="danger" onClick={onRemove}>
            {t("agents.skills.remove")}
          </Button>
        )}
      </div>
    </li>
  );
}
