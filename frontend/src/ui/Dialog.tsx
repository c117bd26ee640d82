import { useEffect, useId, useRef, type ReactNode } from "react";
import { t } from "../i18n";
import { Button } from "./Button";

export interface DialogProps {
  open: boolean;
  title: ReactNode;
  onClose: () => void;
  children: ReactNode;
  // Buttons at the foot of the dialog; a close button is always there.
  actions?: ReactNode;
}

// A modal dialog on the native element: the browser keeps focus inside it, makes the rest
// of the page inert, closes it on Escape and gives focus back to where it was.
export function Dialog({ open, title, onClose, children, actions }: DialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const titleId = useId();
  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (open && !dialog.open) dialog.showModal();
    if (!open && dialog.open) dialog.close();
  }, [open]);
  return (
    <dialog
      ref={ref}
      className="ui-dialog"
      aria-labelledby={titleId}
      onCancel={(event) => {
        event.preventDefault();
        onClose();
      }}
    >
      <h2 id={titleId} className="ui-dialog__title">
        {title}
      </h2>
      <div className="ui-dialog__body">{children}</div>
      <div className="ui-dialog__actions">
        {actions}
        <Button onClick={onClose}>{t("ui.close")}</Button>
      </div>
    </dialog>
  );
}
