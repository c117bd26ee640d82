import { useState } from "react";
import { t } from "../i18n";
import { Button } from "./Button";
import { Dialog } from "./Dialog";
import { TextField } from "./Field";
import { useSubmit } from "./useSubmit";

// Paths typed one a line (or pasted from a file manager); blank lines are dropped.
export function pathsFromText(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter(Boolean);
}

// What is wrong with the paths typed in, if anything: the back end takes only
// absolute paths, so a relative one is refused here with a message that says so.
export function typedPathsProblem(paths: string[]): string | undefined {
  if (paths.length === 0) return t("knowledge.add.pathMissing");
  if (paths.some((path) => !path.startsWith("/"))) return t("knowledge.add.pathAbsolute");
  return undefined;
}

// A dialog that takes paths typed in and hands them, checked, to `onSubmit`, which
// acts on them and closes the dialog; its failure stays in the dialog. `fieldId`
// names the many-paths box; without it the dialog takes one path in a one-line field.
export function PathsDialog({ title, submitLabel, label, hint, fieldId, onSubmit, onClose }: {
  title: string;
  submitLabel: string;
  label: string;
  hint: string;
  fieldId?: string;
  onSubmit: (paths: string[]) => Promise<void>;
  onClose: () => void;
}) {
  const [text, setText] = useState("");
  const { busy, error, setError, run } = useSubmit();
  const submit = async () => {
    const paths = pathsFromText(text);
    const problem = typedPathsProblem(paths);
    // Worded when shown, so the dialog follows a language switch.
    if (problem) return setError(() => typedPathsProblem(paths) ?? problem);
    await run(() => onSubmit(paths));
  };
  return (
    <Dialog
      open
      title={title}
      onClose={onClose}
      actions={
        <Button variant="primary" busy={busy} onClick={() => void submit()}>
          {submitLabel}
        </Button>
      }
    >
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {fieldId === undefined ? (
          <TextField label={label} value={text} error={error} hint={hint} onChange={(event) => setText(event.target.value)} autoFocus spellCheck={false} />
        ) : (
          <div className="ui-field">
            <label htmlFor={fieldId}>{label}</label>
            <textarea
              id={fieldId}
              rows={4}
              value={text}
              spellCheck={false}
              aria-invalid={error ? true : undefined}
              aria-describedby={`${fieldId}-hint`}
              onChange={(event) => setText(event.target.value)}
              autoFocus
            />
            <p className={error ? "ui-field__error" : "ui-field__hint"} id={`${fieldId}-hint`}>{error ?? hint}</p>
          </div>
        )}
      </form>
    </Dialog>
  );
}
