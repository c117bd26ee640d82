import { useState, type FormEvent } from "react";
import { useLive } from "../app/live";
import { settings } from "../app/stores";
import { t } from "../i18n";
import { saveSettings } from "../ipc/settings";
import { Advanced, Banner, Button, errorText, SelectField, TextField, useDrafts } from "../ui";
import { patchOf, storedText, type Checked, type Draft, type SettingField, type SettingGroup } from "./groups";

const draftKey = (field: SettingField) => `settings.${field.key}`;

// One group of flat settings as a form. The fields show what is saved until the user
// types; what is typed stays while the user looks at another screen, until a value saved
// since replaces it, except a secret, which the page holds only while the form is open.
// A save sends only what changed, and a refused save keeps what was typed.
export function KeyedGroup({ group }: { group: SettingGroup }) {
  const state = useLive(settings);
  const stored = state.value ?? {};
  const drafts = useDrafts();
  const [secrets, setSecrets] = useState<Draft>({});
  const draft: Draft = Object.fromEntries(
    group.fields.map((field) => [field.key, field.kind === "secret" ? (secrets[field.key] ?? "") : drafts.read(draftKey(field), storedText(stored, field))]),
  );
  // What was refused and what came back are kept as such and worded when shown, so the
  // notices follow a language switch made after them.
  const [errors, setErrors] = useState<Checked["errors"]>({});
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<{ tone: "success" | "error"; text: () => string } | undefined>();

  async function save(event: FormEvent) {
    event.preventDefault();
    setOutcome(undefined);
    const checked = patchOf(group, draft, stored);
    setErrors(checked.errors);
    if (Object.keys(checked.errors).length > 0) return;
    if (Object.keys(checked.patch).length === 0) return setOutcome({ tone: "success", text: () => t("system.field.unchanged") });
    setBusy(true);
    try {
      await saveSettings(checked.patch);
      await settings.reload();
      drafts.drop(...group.fields.map(draftKey));
      setSecrets({});
      setOutcome({ tone: "success", text: () => t("system.field.saved") });
    } catch (reason) {
      setOutcome({ tone: "error", text: () => errorText(reason) });
    } finally {
      setBusy(false);
    }
  }

  // The fields a creator sets first stand in the form; the rest wait under Advanced.
  const basic = group.fields.filter((field) => !field.advanced);
  const advanced = group.fields.filter((field) => field.advanced);
  const fieldOf = (field: SettingField) => {
    const value = draft[field.key] ?? "";
    const change = (next: string) =>
      field.kind === "secret" ? setSecrets((current) => ({ ...current, [field.key]: next })) : drafts.keep(draftKey(field), storedText(stored, field), next);
    const common = {
      label: t(field.label),
      name: field.key,
      hint: field.kind === "secret" ? t(field.hint ?? "system.field.secretHint") : field.hint ? t(field.hint) : undefined,
      error: errors[field.key] && t(errors[field.key] === "number" ? "system.field.notWhole" : "system.field.outOfRange"),
    };
    if (field.kind === "choice") {
      return (
        <SelectField
          key={field.key}
          {...common}
          value={value}
          choices={(field.choices ?? []).map((choice) => ({ value: choice.value, label: t(choice.label) }))}
          onChange={(next) => change(next.target.value)}
        />
      );
    }
    return (
      <TextField
        key={field.key}
        {...common}
        value={value}
        type={field.kind === "secret" ? "password" : "text"}
        inputMode={field.kind === "number" ? "numeric" : undefined}
        autoComplete={field.kind === "secret" ? "new-password" : "off"}
        spellCheck={false}
        placeholder={field.kind === "secret" ? t("system.field.secretPlaceholder") : undefined}
        onChange={(next) => change(next.target.value)}
      />
    );
  };

  const headingId = `settings-${group.id}-heading`;
  return (
    <section className="setup-section" aria-labelledby={headingId}>
      <h2 id={headingId}>{t(group.title)}</h2>
      <p className="setup-section__intro">{t(group.intro)}</p>
      <form className="setup-form" noValidate onSubmit={(event) => void save(event)}>
        {basic.map(fieldOf)}
        {advanced.length > 0 ? (
          <Advanced id={`settings.${group.id}`} reveal={advanced.some((field) => errors[field.key])}>
            {advanced.map(fieldOf)}
          </Advanced>
        ) : null}
        <div className="setup-form__actions">
          <Button type="submit" variant="primary" busy={busy}>
            {t("system.field.save")}
          </Button>
        </div>
      </form>
      {outcome ? <Banner tone={outcome.tone}>{outcome.text()}</Banner> : null}
    </section>
  );
}
