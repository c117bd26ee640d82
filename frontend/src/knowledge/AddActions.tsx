import { useState } from "react";
import { hasNativeDialogs } from "../ipc/app";
import { addFiles, addNote, addTrackedFolder, pickFiles, pickFolder } from "../ipc/knowledge";
import { t } from "../i18n";
import { Button, Dialog, PathsDialog, TextField, errorText, nothingPicked, showToast, useSubmit } from "../ui";
import { AddFileIcon, AddFolderIcon, NoteIcon } from "../ui/icons";

type Open = "none" | "files" | "folder" | "note";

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
      if (!nothingPicked(reason)) showToast({ tone: "error", text: errorText(reason) });
    }
  };
  return (
    <div className="knowledge-add" role="group" aria-label={t("knowledge.add.group")}>
      {native ? (
        <>
          <Button variant="primary" onClick={() => void pick("files")}>
            <AddFileIcon aria-hidden="true" size={16} />
            {t("knowledge.add.pickFiles")}
          </Button>
          <Button onClick={() => void pick("folder")}>
            <AddFolderIcon aria-hidden="true" size={16} />
            {t("knowledge.add.pickFolder")}
          </Button>
        </>
      ) : null}
      <Button variant={native ? "secondary" : "primary"} onClick={() => setOpen("files")}>
        <AddFileIcon aria-hidden="true" size={16} />
        {t("knowledge.add.files")}
      </Button>
      <Button onClick={() => setOpen("folder")}>
        <AddFolderIcon aria-hidden="true" size={16} />
        {t("knowledge.add.folder")}
      </Button>
      <Button onClick={() => setOpen("note")}>
        <NoteIcon aria-hidden="true" size={16} />
        {t("knowledge.add.note")}
      </Button>
      {open === "files" || open === "folder" ? <PathDialog kind={open} onClose={() => setOpen("none")} /> : null}
      {open === "note" ? <NoteDialog onClose={() => setOpen("none")} /> : null}
    </div>
  );
}
