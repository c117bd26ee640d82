import { useEffect, useState, type ReactNode } from "react";
import { t } from "../i18n";
import { sessionTitle } from "../i18n/backendText";
import type { ContextUsage, SessionSummary } from "../ipc/chat";
import { Button, Dialog, Toolbar, ToolbarMenu, type MenuItem } from "../ui";
import { ArchiveIcon, DeleteIcon, ExportIcon, ForkIcon, MoreIcon, RenameIcon } from "../ui/icons";

export interface SessionActions {
  onRename: (title: string) => Promise<boolean>;
  onFork: () => void;
  onArchive: () => void;
  onDelete: () => void;
  onExport?: (format: "markdown" | "json") => void;
}

// The open session's title and context use, with its actions in one toolbar: the export
// beside the menu of everything else done to the session.
export function SessionHeader({
  active,
  usage,
  running,
  actions,
  lead,
}: {
  active: SessionSummary | null;
  usage: ContextUsage | null;
  running: boolean;
  actions: SessionActions;
  // Shown before the title (the button that shows the folded session list).
  lead?: ReactNode;
}) {
  const [renaming, setRenaming] = useState<string | null>(null);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const activeId = active?.id;
  useEffect(() => {
    setRenaming(null);
    setConfirmDelete(false);
  }, [activeId]);

  const usagePercent =
    usage && usage.compactThreshold > 0
      ? Math.min(100, Math.round((usage.estimatedEffectiveTokens / usage.compactThreshold) * 100))
      : null;

  const items: MenuItem[] = active
    ? [
        { label: t("chat.session.rename"), icon: RenameIcon, onSelect: () => setRenaming(active.title) },
        { label: t("chat.session.fork"), icon: ForkIcon, disabled: running, onSelect: actions.onFork },
        { label: t("chat.session.archive"), icon: ArchiveIcon, disabled: running, onSelect: actions.onArchive },
        { label: t("chat.session.delete"), icon: DeleteIcon, danger: true, disabled: running, onSelect: () => setConfirmDelete(true) },
      ]
    : [];
  const onExport = actions.onExport;
  const exports: MenuItem[] = onExport
    ? [
        { label: t("chat.menu.exportMarkdown"), icon: ExportIcon, onSelect: () => onExport("markdown") },
        { label: t("chat.menu.exportJson"), icon: ExportIcon, onSelect: () => onExport("json") },
      ]
    : [];

  return (
    <header className="chat-head">
      {lead}
      {renaming !== null && active ? (
        <form
          className="rename"
          onSubmit={(event) => {
            event.preventDefault();
            const title = renaming.trim();
            if (title) void actions.onRename(title).then((done) => done && setRenaming(null));
          }}
        >
          <label>
            <span className="sr-only">{t("chat.session.renameLabel")}</span>
            <input className="ui-input" autoFocus value={renaming} onChange={(event) => setRenaming(event.target.value)} />
          </label>
          <Button type="submit" variant="primary" disabled={renaming.trim() === ""}>
            {t("chat.session.save")}
          </Button>
          <Button onClick={() => setRenaming(null)}>{t("chat.session.cancel")}</Button>
        </form>
      ) : (
        <h2 className="session-heading">{active ? sessionTitle(active.title) || t("chat.untitled") : t("chat.newChat")}</h2>
      )}
      {usagePercent !== null ? (
        <span className="usage" title={t("chat.usage.title")}>
          <meter
            min={0}
            max={100}
            value={usagePercent}
            aria-label={t("chat.usage.label", { used: usage!.estimatedEffectiveTokens, limit: usage!.compactThreshold })}
          />
          <span>{t("chat.usage.short", { percent: usagePercent })}</span>
        </span>
      ) : null}
      {active && renaming === null ? (
        <Toolbar label={t("chat.session.toolbar")}>
          {exports.length > 0 ? <ToolbarMenu label={t("chat.menu.export")} icon={ExportIcon} items={exports} /> : null}
          <ToolbarMenu label={t("chat.menu.label")} icon={MoreIcon} items={items} />
        </Toolbar>
      ) : null}
      <Dialog
        open={confirmDelete}
        title={t("chat.session.deleteTitle")}
        onClose={() => setConfirmDelete(false)}
        actions={
          <Button
            variant="danger"
            onClick={() => {
              setConfirmDelete(false);
              actions.onDelete();
            }}
          >
            {t("chat.session.deleteNow")}
          </Button>
        }
      >
        <p>{t("chat.session.confirmDelete")}</p>
      </Dialog>
    </header>
  );
}
