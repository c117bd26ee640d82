import { useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes, type TextareaHTMLAttributes } from "react";

interface FieldFrame {
  label: ReactNode;
  hint?: ReactNode;
  // The reason the value was refused, shown under the field and read with it.
  error?: ReactNode;
}

// What the frame gives its control: its id, and the hint and error it is read with.
interface ControlLink {
  id: string;
  "aria-invalid": true | undefined;
  "aria-describedby": string | undefined;
}

// The label, the hint and the error around one control, tied to it for screen readers.
function Field({
  label,
  hint,
  error,
  className,
  id,
  kind,
  control,
}: FieldFrame & { className?: string | undefined; id?: string | undefined; kind: string; control: (link: ControlLink) => ReactNode }) {
  const ownId = useId();
  const controlId = id ?? `${ownId}-${kind}`;
  const hintId = `${ownId}-hint`;
  const errorId = `${ownId}-error`;
  const describedBy = [hint ? hintId : "", error ? errorId : ""].filter(Boolean).join(" ") || undefined;
  return (
    <div className={["ui-field", className].filter(Boolean).join(" ")}>
      <label htmlFor={controlId}>{label}</label>
      {control({ id: controlId, "aria-invalid": error ? true : undefined, "aria-describedby": describedBy })}
      {hint ? (
        <p className="ui-field__hint" id={hintId}>
          {hint}
        </p>
      ) : null}
      {error ? (
        <p className="ui-field__error" id={errorId}>
          {error}
        </p>
      ) : null}
    </div>
  );
}

export function TextField({ label, hint, error, className, id, ...input }: FieldFrame & InputHTMLAttributes<HTMLInputElement>) {
  return (
    <Field label={label} hint={hint} error={error} className={className} id={id} kind="input"
      control={(link) => <input {...input} {...link} />}
    />
  );
}

export function TextAreaField({ label, hint, error, className, id, ...area }: FieldFrame & TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return (
    <Field label={label} hint={hint} error={error} className={className} id={id} kind="textarea"
      control={(link) => <textarea {...area} {...link} />}
    />
  );
}

export interface Choice {
  value: string;
  label: string;
  // The language the label is in, when it is not the page's (a language's own name).
  lang?: string;
}

export function SelectField({
  label,
  hint,
  error,
  choices,
  className,
  id,
  ...select
}: FieldFrame & { choices: Choice[] } & SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <Field label={label} hint={hint} error={error} className={className} id={id} kind="select"
      control={(link) => (
        <select {...select} {...link}>
          {choices.map((choice) => (
            <option key={choice.value} value={choice.value} lang={choice.lang}>
              {choice.label}
            </option>
          ))}
        </select>
      )}
    />
  );
}
