import { useState } from "react";
import { hasNativeDialogs } from "../ipc/app";
import { addFiles, addNote, addTrackedFolder, pickFiles, pickFolder } from "../ipc/knowledge";
import { t } from "../i18n";
import { Button, Dialog, TextField, errorText, showToast, useSubmit } from "../ui";

type Open = "none" | "files" | "folder" | "note";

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
    if (problem) return setError(problem);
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

function PathDialog({ kind, onClose }: { kind: "files" | "folder"; onClose: () => void }) {
  const folder = kind === "folder";
  return (
    <PathsDialog
      title={folder ? t("knowledge.add.folderTitle") : t("knowledge.add.filesTitle")}
      submitLabel={t("knowledge.add.submit")}
      label={folder ? t("knowledge.add.folderPath") : t("knowledge.add.filePaths")}
      hint={folder ? t("knowledge.add.folderHint") : t("knowledge.add.filesHint")}
      {...(folder ? {} : { fieldId: "knowledge-file-paths" })}
      onClose={onClose}
      onSubmit={async (paths) => {
        const answer = folder ? await addTrackedFolder(paths[0]!) : await addFiles(paths);
        showToast({ tone: "success", text: t("knowledge.add.added", { name: answer.source?.name ?? paths[0]! }) });
        onClose();
      }}
    />
  );
}

function NoteDialog({ onClose }: { onClose: () => void }) {
  const [title, setTitle] = useState("");
  const [text, setText] = useState("");
  const { busy, error, setError, run } = useSubmit();
  const submit = async () => {
    if (!text.trim()) return setError(t("knowledge.note.empty"));
    await run(async () => {
      await addNote(title.trim() || t("knowledge.note.untitled"), text);
      showToast({ tone: "success", text: t("knowledge.note.saved") });
      onClose();
    });
  };
  return (
    <Dialog
      open
      title={t("knowledge.note.title")}
      onClose={onClose}
      actions={
        <Button variant="primary" busy={busy} onClick={() => void submit()}>
          {t("knowledge.note.save")}
        </Button>
      }
    >
      <TextField label={t("knowledge.note.titleLabel")} value={title} onChange={(event) => setTitle(event.target.value)} autoFocus />
      <div className="ui-field">
        <label htmlFor="knowledge-note-text">{t("knowledge.note.text")}</label>
        <textarea
          id="knowledge-note-text"
          rows={6}
          value={text}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? "knowledge-note-error" : undefined}
          onChange={(event) => setText(event.target.value)}
        />
        {error ? <p className="ui-field__error" id="knowledge-note-error">{error}</p> : null}
      </div>
    </Dialog>
  );
}

// Adding to the knowledge base. The window offers its own pickers; every page can also
// take paths typed in, which is the only road in a browser page.
export function AddActions() {
  const [open, setOpen] = useState<Open>("none");
  const native = hasNativeDialogs();
  const pick = async (which: "files" | "folder") => {
    try {
      await (which === "files" ? pickFiles() : pickFolder());
      showToast({ tone: "success", text: t("knowledge.add.addedPicked") });
    } catch (reason) {
      // Closing the picker without a choice is not a failure worth a message.
      const text = errorText(reason);
      if (text !== "未选择文件" && text !== "未选择文件夹") showToast({ tone: "error", text });
    }
  };
  return (
    <div className="knowledge-add" role="group" aria-label={t("knowledge.add.group")}>
      {native ? (
        <>
          <Button variant="primary" onClick={() => void pick("files")}>{t("knowledge.add.pickFiles")}</Button>
          <Button onClick={() => void pick("folder")}>{t("knowledge.add.pickFolder")}</Button>
        </>
      ) : null}
      <Button variant={native ? "secondary" : "primary"} onClick={() => setOpen("files")}>{t("knowledge.add.files")}</Button>
      <Button onClick={() => setOpen("folder")}>{t("knowledge.add.folder")}</Button>
      <Button onClick={() => setOpen("note")}>{t("knowledge.add.note")}</Button>
      {open === "files" || open === "folder" ? <PathDialog kind={open} onClose={() => setOpen("none")} /> : null}
      {open === "note" ? <NoteDialog onClose={() => setOpen("none")} /> : null}
    </div>
  );
}
