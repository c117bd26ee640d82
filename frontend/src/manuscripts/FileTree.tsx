import { useEffect, useMemo, useState } from "react";
import { t } from "../i18n";
import type { TreeNode } from "../ipc/manuscripts";
import { Button, ItemList, SelectField, TextField, Toolbar, ToolbarButton, ToolbarGroup } from "../ui";
import { AddIcon, DeleteIcon, MoveIcon, RenameIcon } from "../ui/icons";
import { folders, kindOf, parentOf, visibleRows, type ItemKind } from "./tree";

export type NewItem = "markdown" | "folder" | "post" | "article" | "video";

export interface TreeActions {
  onOpen: (node: TreeNode) => void;
  onCreate: (kind: NewItem, parent: string, name: string) => Promise<boolean>;
  onRename: (node: TreeNode, name: string) => Promise<boolean>;
  onMove: (node: TreeNode, targetDir: string) => Promise<boolean>;
  onDelete: (node: TreeNode) => Promise<boolean>;
}

const kKindKey: Record<ItemKind, Parameters<typeof t>[0]> = {
  folder: "manuscripts.kind.folder",
  markdown: "manuscripts.kind.markdown",
  richpost: "manuscripts.kind.richpost",
  video: "manuscripts.kind.video",
  audio: "manuscripts.kind.audio",
  article: "manuscripts.kind.article",
  package: "manuscripts.kind.package",
};

const kNewKey: Record<NewItem, Parameters<typeof t>[0]> = {
  markdown: "manuscripts.new.markdown",
  folder: "manuscripts.new.folder",
  post: "manuscripts.new.post",
  article: "manuscripts.new.article",
  video: "manuscripts.new.video",
};

type Editing =
  | { mode: "create"; kind: NewItem; name: string }
  | { mode: "rename"; node: TreeNode; name: string }
  | { mode: "move"; node: TreeNode; target: string }
  | { mode: "delete"; node: TreeNode };

export function FileTree({
  tree,
  loaded,
  selected,
  dirtyPaths,
  actions,
  newRequest,
}: {
  tree: TreeNode[];
  loaded: boolean;
  selected: string | null;
  dirtyPaths: ReadonlySet<string>;
  actions: TreeActions;
  // Counts up each time a new manuscript is asked for from outside the tree.
  newRequest?: number;
}) {
  const [open, setOpen] = useState<Set<string>>(() => new Set());
  const [focus, setFocus] = useState<TreeNode | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [busy, setBusy] = useState(false);
  const rows = useMemo(() => visibleRows(tree, open), [tree, open]);
  useEffect(() => {
    if (newRequest) setEditing({ mode: "create", kind: "markdown", name: "" });
  }, [newRequest]);
  // The item the tree acts on: the one chosen in it, else the manuscript open beside it
  // (one opened from another screen, whose rename and delete are then at hand too).
  const current =
    (focus && rows.some((row) => row.node.path === focus.path) ? focus : null) ??
    rows.find((row) => selected !== null && row.node.path === selected)?.node ??
    null;
  // New items go into the chosen folder, or beside the chosen item.
  const parent = current ? (current.isDirectory ? current.path : parentOf(current.path)) : "";

  const toggle = (path: string) =>
    setOpen((set) => {
      const next = new Set(set);
      if (next.has(path)) next.delete(path);
      else next.add(path);
      return next;
    });

  const finish = async (work: () => Promise<boolean>) => {
    setBusy(true);
    try {
      if (await work()) setEditing(null);
    } finally {
      setBusy(false);
    }
  };

  const submit = () => {
    if (!editing) return;
    if (editing.mode === "create") {
      const name = editing.name.trim();
      if (!name) return;
      if (parent) setOpen((set) => new Set(set).add(parent));
      void finish(() => actions.onCreate(editing.kind, parent, name));
    } else if (editing.mode === "rename") {
      const name = editing.name.trim();
      if (!name) return;
      void finish(() => actions.onRename(editing.node, name));
    } else if (editing.mode === "move") {
      void finish(() => actions.onMove(editing.node, editing.target));
    } else {
      void finish(() => actions.onDelete(editing.node));
    }
  };

  const targets = useMemo(() => folders(tree), [tree]);

  return (
    <nav className="ms-tree" aria-label={t("manuscripts.tree.label")}>
      <Toolbar label={t("manuscripts.tree.toolbar")} className="ms-tree__toolbar">
        <ToolbarGroup label={t("manuscripts.new.group")}>
          {(Object.keys(kNewKey) as NewItem[]).map((kind) => (
            <ToolbarButton key={kind} variant="ghost" icon={AddIcon} onClick={() => setEditing({ mode: "create", kind, name: "" })}>
              {t(kNewKey[kind])}
            </ToolbarButton>
          ))}
        </ToolbarGroup>
        {/* Kept in place while nothing is chosen, so opening an item does not push the list
            down under the pointer (a second click would open the item below). */}
        {!editing ? (
          <ToolbarGroup label={current ? t("manuscripts.item.actions", { name: current.name }) : t("manuscripts.item.actionsNone")}>
            <ToolbarButton variant="ghost" icon={RenameIcon} disabled={!current} onClick={() => current && setEditing({ mode: "rename", node: current, name: current.title && !current.isDirectory && kindOf(current) !== "markdown" ? current.title : current.name })}>
              {t("manuscripts.item.rename")}
            </ToolbarButton>
            <ToolbarButton variant="ghost" icon={MoveIcon} disabled={!current} onClick={() => current && setEditing({ mode: "move", node: current, target: "" })}>
              {t("manuscripts.item.move")}
            </ToolbarButton>
            <ToolbarButton variant="ghost" icon={DeleteIcon} disabled={!current} onClick={() => current && setEditing({ mode: "delete", node: current })}>
              {t("manuscripts.item.delete")}
            </ToolbarButton>
          </ToolbarGroup>
        ) : null}
      </Toolbar>
      {editing ? (
        <form
          className="ms-tree__form"
          onSubmit={(event) => {
            event.preventDefault();
            submit();
          }}
        >
          {editing.mode === "create" || editing.mode === "rename" ? (
            <TextField
              label={
                editing.mode === "create"
                  ? t("manuscripts.new.nameIn", { kind: t(kNewKey[editing.kind]), folder: parent || t("manuscripts.tree.root") })
                  : t("manuscripts.item.newName", { name: editing.node.name })
              }
              autoFocus
              value={editing.name}
              onChange={(event) => setEditing({ ...editing, name: event.target.value })}
            />
          ) : editing.mode === "move" ? (
            <SelectField
              label={t("manuscripts.item.moveTo", { name: editing.node.name })}
              autoFocus
              value={editing.target}
              onChange={(event) => setEditing({ ...editing, target: event.target.value })}
              choices={targets
                .filter((folder) => folder !== editing.node.path && !folder.startsWith(`${editing.node.path}/`))
                .map((folder) => ({ value: folder, label: folder || t("manuscripts.tree.root") }))}
            />
          ) : (
            <p>{t("manuscripts.item.confirmDelete", { name: editing.node.name })}</p>
          )}
          <div className="ms-tree__form-actions">
            <Button type="submit" variant={editing.mode === "delete" ? "danger" : "primary"} busy={busy}>
              {editing.mode === "delete" ? t("manuscripts.item.deleteNow") : t("manuscripts.ok")}
            </Button>
            <Button onClick={() => setEditing(null)}>{t("manuscripts.cancel")}</Button>
          </div>
        </form>
      ) : null}
      {!loaded ? (
        <p role="status" className="ms-muted">
          {t("manuscripts.loading")}
        </p>
      ) : rows.length === 0 ? (
        <p className="ms-muted">{t("manuscripts.tree.empty")}</p>
      ) : (
        <ItemList
          items={rows}
          keyOf={(row) => row.node.path}
          label={t("manuscripts.tree.list")}
          selectedKey={selected}
          className="ms-tree__list"
          onSelect={({ node }) => {
            setFocus(node);
            if (node.isDirectory) toggle(node.path);
            else actions.onOpen(node);
          }}
          rowButton={({ node }) => ({
            className: "ms-tree__row",
            "data-path": node.path,
            "aria-expanded": node.isDirectory ? open.has(node.path) : undefined,
            "data-focused": current?.path === node.path ? "true" : undefined,
          })}
          row={({ node, depth }) => {
            const kind = kindOf(node);
            const label = kind === "markdown" || kind === "folder" ? node.name : node.title || node.name;
            return (
              <>
                {depth > 0 ? <span className="ms-tree__indent" style={{ inlineSize: `${depth * 14}px` }} aria-hidden="true" /> : null}
                <span className={`ms-kind ms-kind--${kind}`} aria-hidden="true">
                  {kind === "folder" ? (open.has(node.path) ? "▾" : "▸") : "•"}
                </span>
                <span className="ms-tree__name">{label}</span>
                <span className="sr-only">{t(kKindKey[kind])}</span>
                {dirtyPaths.has(node.path) ? (
                  <span className="ms-dirty" title={t("manuscripts.editor.unsaved")}>
                    ●<span className="sr-only">{t("manuscripts.editor.unsaved")}</span>
                  </span>
                ) : null}
              </>
            );
          }}
        />
      )}
    </nav>
  );
}
