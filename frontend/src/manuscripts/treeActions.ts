// What the tree does to files and folders, and how the open document follows them.
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { createFile, createFolder, deleteItem, moveItem, renameItem, type TreeNode } from "../ipc/manuscripts";
import type { ManuscriptDocument } from "./document";
import { dropDraft, moveDraft } from "./drafts";
import type { NewItem, TreeActions } from "./FileTree";
import { kindOf, rebase } from "./tree";

async function act(doc: ManuscriptDocument, work: () => Promise<void>): Promise<boolean> {
  doc.set({ banner: null });
  try {
    await work();
    return true;
  } catch (error) {
    doc.set({ banner: { reason: error } });
    return false;
  }
}

// The open document follows its file when the file or a folder above it moves.
function follow(doc: ManuscriptDocument, node: TreeNode, next: string, name?: string): void {
  const current = doc.state.doc;
  if (!current || (current.path !== node.path && !current.path.startsWith(`${node.path}/`))) return;
  const path = rebase(current.path, node.path, next);
  const title = name !== undefined && next === node.path ? name : current.title;
  doc.set({ doc: { ...current, path, entry: rebase(current.entry, node.path, next), title } });
  navigate("manuscripts", { open: path });
}

export function treeActions(doc: ManuscriptDocument): TreeActions {
  return {
    onOpen: (node) => {
      if (kindOf(node) === "video") {
        doc.flushDraft();
        navigate("manuscripts", { video: node.path });
        return;
      }
      void doc.open(node.path, node);
    },
    onCreate: (kind: NewItem, parent, name) =>
      act(doc, async () => {
        const path =
          kind === "folder"
            ? await createFolder(parent, name)
            : await createFile(parent, name, kind === "markdown" ? "" : kind, kind === "markdown" ? undefined : name);
        await doc.refreshTree();
        doc.set({ announcement: t("manuscripts.announce.created", { name }) });
        if (kind === "video") navigate("manuscripts", { video: path });
        else if (kind !== "folder" && path) void doc.open(path, undefined);
      }),
    onRename: (node, name) =>
      act(doc, async () => {
        doc.flushDraft();
        const next = await renameItem(node.path, name);
        moveDraft(node.path, next);
        follow(doc, node, next, name);
        await doc.refreshTree();
        doc.set({ announcement: t("manuscripts.announce.renamed", { name }) });
      }),
    onMove: (node, target) =>
      act(doc, async () => {
        doc.flushDraft();
        const next = await moveItem(node.path, target);
        moveDraft(node.path, next);
        follow(doc, node, next);
        await doc.refreshTree();
        doc.set({ announcement: t("manuscripts.announce.moved", { name: node.name }) });
      }),
    onDelete: (node) =>
      act(doc, async () => {
        await deleteItem(node.path);
        const current = doc.state.doc;
        if (current && (current.path === node.path || current.path.startsWith(`${node.path}/`))) {
          dropDraft(current.path);
          doc.set({ dirty: false, doc: null, docKey: "" });
          navigate("manuscripts");
        }
        await doc.refreshTree();
        doc.set({ announcement: t("manuscripts.announce.deleted", { name: node.name }) });
      }),
  };
}
