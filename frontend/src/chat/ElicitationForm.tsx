import { useEffect, useId, useRef, useState, type FormEvent } from "react";
import { useStore } from "../app/live";
import { t } from "../i18n";
import { Button, Checkbox, errorText, SelectField, TextField } from "../ui";
import {
  checkedContent,
  elicitations,
  formFields,
  startingValues,
  type ElicitationAsk,
  type FormField,
  type FormValues,
} from "./elicitations";
import { ElicitationTimeLeft } from "./ElicitationTimeLeft";
import "./elicitation.css";

const kInputType: Record<string, string> = { email: "email", uri: "url", date: "date" };

function Field({
  field,
  value,
  problem,
  onChange,
}: {
  field: FormField;
  value: unknown;
  problem: string | undefined;
  onChange: (value: unknown) => void;
}) {
  const label = field.required ? `${field.label} *` : field.label;
  if (field.kind === "boolean") {
    return <Checkbox label={label} checked={value === true} onChange={onChange} />;
  }
  if (field.kind === "choices") {
    const chosen = Array.isArray(value) ? value : [];
    return (
      <fieldset className="elicitation-form__choices">
        <legend>{label}</legend>
        {field.hint ? <p className="ui-field__hint">{field.hint}</p> : null}
        {field.options.map((option) => (
          <Checkbox
            key={String(option.value)}
            label={option.label}
            checked={chosen.includes(option.value)}
            onChange={(on) => onChange(on ? [...chosen, option.value] : chosen.filter((item) => item !== option.value))}
          />
        ))}
        {problem ? <p className="ui-field__error">{problem}</p> : null}
      </fieldset>
    );
  }
  if (field.kind === "choice") {
    // Choices are sent as the server's own values; the list holds their positions.
    const index = field.options.findIndex((option) => option.value === value);
    const choices = field.options.map((option, i) => ({ value: String(i), label: option.label }));
    return (
      <SelectField
        label={label}
        hint={field.hint}
        error={problem}
        choices={index < 0 ? [{ value: "", label: t("chat.elicitation.choose") }, ...choices] : choices}
        value={index < 0 ? "" : String(index)}
        onChange={(event) => onChange(event.target.value === "" ? undefined : field.options[Number(event.target.value)]?.value)}
      />
    );
  }
  const numeric = field.kind === "number" || field.kind === "integer";
  if (field.secret) {
    // Masked, never offered to the browser's form memory, and said to be a secret.
    const hint = [t("chat.elicitation.secretHint"), field.hint].filter(Boolean).join(" · ");
    return (
      <TextField
        className="elicitation-form__secret"
        label={label}
        hint={hint}
        error={problem}
        type="password"
        autoComplete="off"
        value={typeof value === "string" ? value : ""}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  }
  return (
    <TextField
      label={label}
      hint={field.hint}
      error={problem}
      type={numeric ? "number" : (kInputType[field.schema.format ?? ""] ?? "text")}
      step={field.kind === "integer" ? 1 : numeric ? "any" : undefined}
      value={typeof value === "string" ? value : ""}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

function AskForm({ ask, busy, error }: { ask: ElicitationAsk; busy: boolean; error: { reason: unknown } | null }) {
  const titleId = useId();
  const fields = formFields(ask);
  const [values, setValues] = useState<FormValues>(() => startingValues(ask));
  // The values the last refused accept was checked with: the refusals are worded from them
  // when shown, so they follow a language switch made after the check.
  const [refused, setRefused] = useState<FormValues>();
  const rechecked = refused ? checkedContent(fields, refused) : undefined;
  const problems = rechecked && "problems" in rechecked ? rechecked.problems : {};
  const formRef = useRef<HTMLFormElement>(null);
  // The first field to mend is brought into view and focused.
  useEffect(() => {
    formRef.current?.querySelector<HTMLElement>("[aria-invalid=true]")?.focus();
  }, [refused]);

  const accept = (event: FormEvent) => {
    event.preventDefault();
    const checked = checkedContent(fields, values);
    if ("problems" in checked) {
      setRefused({ ...values });
      return;
    }
    setRefused(undefined);
    void elicitations.answer(ask, "accept", checked.content);
  };

  return (
    <section className="elicitation-form" role="group" aria-labelledby={titleId}>
      <h3 id={titleId}>{t("chat.elicitation.title", { server: ask.serverName })}</h3>
      {/* The server's words, as plain text. */}
      <p className="elicitation-form__message">{ask.message}</p>
      <ElicitationTimeLeft ask={ask} />
      {fields.some((field) => field.secret) ? (
        <p className="elicitation-form__warning" role="note">
          {t("chat.elicitation.secretWarning", { server: ask.serverName })}
        </p>
      ) : null}
      <form ref={formRef} onSubmit={accept} noValidate>
        <div className="elicitation-form__fields">
          {fields.map((field) => (
            <Field
              key={field.name}
              field={field}
              value={values[field.name]}
              problem={problems[field.name]}
              onChange={(value) => setValues((current) => ({ ...current, [field.name]: value }))}
            />
          ))}
        </div>
        {error ? (
          <p className="error" role="alert">
            {errorText(error.reason)}
          </p>
        ) : null}
        <div className="elicitation-form__actions">
          <Button type="submit" variant="primary" busy={busy}>
            {t("chat.elicitation.accept")}
          </Button>
          <Button variant="secondary" busy={busy} onClick={() => void elicitations.answer(ask, "decline")}>
            {t("chat.elicitation.decline")}
          </Button>
          <Button variant="secondary" busy={busy} onClick={() => void elicitations.answer(ask, "cancel")}>
            {t("chat.elicitation.cancel")}
          </Button>
        </div>
      </form>
    </section>
  );
}

// The form an MCP server asks the user to fill in during a call, above the composer.
// Asks that wait together are answered one after another.
export function ElicitationForm() {
  useEffect(() => elicitations.attach(), []);
  const { asks, answering, error } = useStore(elicitations);
  const ask = asks[0];
  if (!ask) return null;
  return <AskForm key={ask.id} ask={ask} busy={answering === ask.id} error={error} />;
}
