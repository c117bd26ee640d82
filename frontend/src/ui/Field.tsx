import { useId, type InputHTMLAttributes, type ReactNode, type SelectHTMLAttributes } from "react";

interface FieldFrame {
  label: ReactNode;
  hint?: ReactNode;
  // The reason the value was refused, shown under the field and read with it.
  error?: ReactNode;
}

function describedBy(hintId: string, errorId: string, hint: unknown, error: unknown): string | undefined {
  return [hint ? hintId : "", error ? errorId : ""].filter(Boolean).join(" ") || undefined;
}

export function TextField({ label, hint, error, className, id, ...input }: FieldFrame & InputHTMLAttributes<HTMLInputElement>) {
  const ownId = useId();
  const inputId = id ?? `${ownId}-input`;
  const hintId = `${ownId}-hint`;
  const errorId = `${ownId}-error`;
  return (
    <div className={["ui-field", className].filter(Boolean).join(" ")}>
      <label htmlFor={inputId}>{label}</label>
      <input
        {...input}
        id={inputId}
        aria-invalid={error ? true : undefined}
        aria-describedby={describedBy(hintId, errorId, hint, error)}
      />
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

export interface Choice {
  value: string;
  label: string;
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
  const ownId = useId();
  const selectId = id ?? `${ownId}-select`;
  const hintId = `${ownId}-hint`;
  const errorId = `${ownId}-error`;
  return (
    <div className={["ui-field", className].filter(Boolean).join(" ")}>
      <label htmlFor={selectId}>{label}</label>
      <select
        {...select}
        id={selectId}
        aria-invalid={error ? true : undefined}
        aria-describedby={describedBy(hintId, errorId, hint, error)}
      >
        {choices.map((choice) => (
          <option key={choice.value} value={choice.value}>
            {choice.label}
          </option>
        ))}
      </select>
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
