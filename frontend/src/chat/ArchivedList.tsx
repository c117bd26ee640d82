import { useState } from "react";
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import { Button, Dialog, IconButton } from "../ui";
import { DeleteIcon, RestoreIcon } from "../ui/icons";
import type { ArchivedActions } from "./sessionActions";
import { SessionList, type ListEntry } from "./SessionList";

// The archived chats: a row opens its chat (brought back among the others), and beside it
// the chat is brought back without opening it, or deleted once the user confirms.
export function ArchivedList({
  entries,
  error,
  onRetry,
  actions,
}: {
  entries: ListEntry[];
  error?: string;
  onRetry: () => void;
  actions: ArchivedActions;
}) {
  const [deleting, setDeleting] = useState<ListEntry | null>(null);
  return (
    <>
      <SessionList
        entries={entries}
        selectedId={null}
        onSelect={actions.onOpen}
        label={t("chat.sessions.archivedList")}
        error={error}
        onRetry={onRetry}
        actions={(entry, titleId) => (
          <span className="session-row-actions">
            <IconButton
              icon={RestoreIcon}
              size="small"
              label={t("chat.archived.restore")}
              aria-describedby={titleId}
              onClick={() => actions.onRestore(entry.id)}
            />
            <IconButton
              icon={DeleteIcon}
              size="small"
              label={t("chat.session.delete")}
              aria-describedby={titleId}
              onClick={() => setDeleting(entry)}
            />
          </span>
        )}
      />
      <Dialog
        open={deleting !== null}
        title={t("chat.session.deleteTitle")}
        onClose={() => setDeleting(null)}
        actions={
          <Button
            variant="danger"
            onClick={() => {
              if (deleting) actions.onDelete(deleting.id);
              setDeleting(null);
            }}
          >
            {t("chat.session.deleteNow")}
          </Button>
        }
      >
        <p>{t("chat.session.confirmDelete")}</p>
        {deleting ? <p className="session-title">{sessionTitle(deleting.title) || t("chat.untitled")}</p> : null}
      </Dialog>
    </>
  );
}
