import { useId, useRef, useState } from "react";
import { t } from "../i18n";
import { createInlineAttachment, createPathAttachment, type Attachment } from "../ipc/chat";
import { Button, IconButton, ownFileName, readAsDataUrl, useFileDrop, type Failure } from "../ui";
import { AddFileIcon, CancelIcon, RemoveIcon, SubmitIcon } from "../ui/icons";

export interface PendingAttachment {
  key: string;
  name: string;
  attachment: Attachment;
}

function nameOf(attachment: Attachment, fallback: string): string {
  for (const key of ["name", "fileName", "title", "path"]) {
    const value = attachment[key];
    if (typeof value === "string" && value) return ownFileName(value);
  }
  return fallback;
}

let attachmentCounter = 0;

export function Composer({
  draft,
  onDraft,
  attachments,
  onAttachments,
  running,
  disabled,
  onSend,
  onCancel,
  onError,
  extras,
}: {
  draft: string;
  onDraft: (text: string) => void;
  attachments: PendingAttachment[];
  onAttachments: (next: PendingAttachment[]) => void;
  running: boolean;
  disabled: boolean;
  onSend: () => void;
  onCancel: () => void;
  onError: (failure: Failure) => void;
  // Controls of the next message beside the attach buttons (the model chip).
  extras?: React.ReactNode;
}) {
  const inputId = useId();
  const pathId = useId();
  const fileRef = useRef<HTMLInputElement>(null);
  const [path, setPath] = useState("");
  const [showPath, setShowPath] = useState(false);
  const [busy, setBusy] = useState(false);
  const latest = useRef(attachments);
  latest.current = attachments;

  const add = async (make: () => Promise<Attachment>, fallback: string) => {
    setBusy(true);
    try {
      const attachment = await make();
      attachmentCounter += 1;
      onAttachments([...latest.current, { key: `a${attachmentCounter}`, name: nameOf(attachment, fallback), attachment }]);
    } catch (error) {
      onError({ reason: error });
    } finally {
      setBusy(false);
    }
  };

  const addFiles = async (files: FileList | File[]) => {
    for (const file of Array.from(files)) {
      await add(async () => createInlineAttachment(await readAsDataUrl(file), file.name), file.name);
    }
  };

  const drop = useFileDrop((files) => void addFiles(files.map((dropped) => dropped.file)));

  const canSend = !disabled && !running && (draft.trim() !== "" || attachments.length > 0) && !busy;

  return (
    <form
      className={`composer${drop.dragging ? " dragging" : ""}`}
      aria-label={t("chat.composer")}
      onSubmit={(event) => {
        event.preventDefault();
        if (canSend) onSend();
      }}
      {...drop.handlers}
    >
      {attachments.length > 0 ? (
        <ul className="attachments" aria-label={t("chat.attachments")}>
          {attachments.map((item) => (
            <li key={item.key}>
              <span>{item.name}</span>
              <IconButton
                icon={RemoveIcon}
                size="small"
                label={t("chat.attachment.remove", { name: item.name })}
                onClick={() => onAttachments(attachments.filter((other) => other.key !== item.key))}
              />
            </li>
          ))}
        </ul>
      ) : null}
      <label htmlFor={inputId} className="sr-only">
        {t("chat.input.label")}
      </label>
      <textarea
        id={inputId}
        className="ui-input"
        value={draft}
        placeholder={t("chat.input.placeholder")}
        rows={3}
        // Read-only, not disabled, while a send is on its way: a disabled box drops the
        // focus, and the next key (Esc to stop the answer that starts) would go nowhere.
        readOnly={disabled}
        aria-disabled={disabled || undefined}
        onChange={(event) => onDraft(event.target.value)}
        onKeyDown={(event) => {
          // Esc stops the answer being written, as the Stop button does.
          if (event.key === "Escape" && running && !event.nativeEvent.isComposing) {
            event.preventDefault();
            onCancel();
            return;
          }
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            if (canSend) onSend();
          }
        }}
      />
      <div className="composer-actions">
        {/* The picker's own box stays out of sight; the system's button opens it. */}
        <input
          ref={fileRef}
          type="file"
          multiple
          hidden
          disabled={disabled}
          onChange={(event) => {
            if (event.target.files) void addFiles(event.target.files);
            event.target.value = "";
          }}
        />
        <Button variant="ghost" size="small" disabled={disabled} onClick={() => fileRef.current?.click()}>
          <AddFileIcon aria-hidden="true" size={14} />
          {t("chat.attach.file")}
        </Button>
        <Button variant="ghost" size="small" aria-expanded={showPath} onClick={() => setShowPath(!showPath)} disabled={disabled}>
          {t("chat.attach.path")}
        </Button>
        {showPath ? (
          <span className="path-attach">
            <label htmlFor={pathId} className="sr-only">
              {t("chat.attach.pathLabel")}
            </label>
            <input
              id={pathId}
              className="ui-input"
              value={path}
              placeholder={t("chat.attach.pathPlaceholder")}
              onChange={(event) => setPath(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter") {
                  event.preventDefault();
                  const typed = path.trim();
                  if (typed) void add(() => createPathAttachment(typed), typed).then(() => setPath(""));
                }
              }}
            />
            <Button
              size="small"
              disabled={path.trim() === "" || busy}
              onClick={() => {
                const typed = path.trim();
                void add(() => createPathAttachment(typed), typed).then(() => setPath(""));
              }}
            >
              {t("chat.attach.add")}
            </Button>
          </span>
        ) : null}
        {extras}
        <span className="spacer" />
        {running ? (
          <Button variant="danger" onClick={onCancel}>
            <CancelIcon aria-hidden="true" size={16} />
            {t("chat.stop")}
          </Button>
        ) : (
          <Button type="submit" variant="primary" disabled={!canSend}>
            <SubmitIcon aria-hidden="true" size={16} />
            {t("chat.send")}
          </Button>
        )}
      </div>
    </form>
  );
}
