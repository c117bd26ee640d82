import { useState } from "react";
import { hasNativeDialogs } from "../ipc/app";
import { addFiles, addNote, addTrackedFolder, pickFiles, pickFolder } from "../ipc/knowledge";
import { t } from "../i18n";
import { Button, Dialog, PathsDialog, TextField, Toolbar, ToolbarButton, errorText, nothingPicked, showToast, useSubmit } from "../ui";
import { AddFileIcon, AddFolderIcon, NoteIcon } from "../ui/icons";

export type Adding = "none" | "files" | "folder" | "note";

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
    if (!text.trim()) return setError(() => t("knowledge.note.empty"));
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

// Closing the picker without a choice is not a failure worth a message.
async function pick(which: "files" | "folder"): Promise<void> {
  try {
    await (which === "files" ? pickFiles() : pickFolder());
    showToast({ tone: "success", text: t("knowledge.add.addedPicked") });
  } catch (reason) {
    if (!nothingPicked(reason)) showToast({ tone: "error", text: errorText(reason) });
  }
}

// A folder added from the empty list: the window's own picker, or its path typed in.
export function addFolder(onOpen: (which: Adding) => void): void {
  if (hasNativeDialogs()) void pick("folder");
  else onOpen("folder");
}

// Adding to the knowledge base. The window offers its own pickers; every page can also
// take paths typed in, which is the only road in a browser page.
export function AddToolbar({ onOpen }: { onOpen: (which: Adding) => void }) {
  const native = hasNativeDialogs();
  return (
    <Toolbar label={t("knowledge.add.group")} className="knowledge-add">
      {native ? (
        <>
          <ToolbarButton variant="primary" icon={AddFileIcon} onClick={() => void pick("files")}>
            {t("knowledge.add.pickFiles")}
          </ToolbarButton>
          <ToolbarButton icon={AddFolderIcon} onClick={() => void pick("folder")}>
            {t("knowledge.add.pickFolder")}
          </ToolbarButton>
        </>
      ) : null}
      <ToolbarButton variant={native ? "secondary" : "primary"} icon={AddFileIcon} onClick={() => onOpen("files")}>
        {t("knowledge.add.files")}
      </ToolbarButton>
      <ToolbarButton icon={AddFolderIcon} onClick={() => onOpen("folder")}>
        {t("knowledge.add.folder")}
      </ToolbarButton>
      <ToolbarButton icon={NoteIcon} onClick={() => onOpen("note")}>
        {t("knowledge.add.note")}
      </ToolbarButton>
    </Toolbar>
  );
}

export function AddDialogs({ open, onClose }: { open: Adding; onClose: () => void }) {
  if (open === "files" || open === "folder") return <PathDialog kind={open} onClose={onClose} />;
  return open === "note" ? <NoteDialog onClose={onClose} /> : null;
}
