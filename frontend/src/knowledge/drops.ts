import { createInlineAttachment, discardAttachments, type Attachment } from "../ipc/chat";
import { addFiles } from "../ipc/knowledge";
import { droppedName, errorText, readAsDataUrl, type DropOutcome, type DroppedFile } from "../ui";

// Neither the window nor a browser page tells where a dropped file lives. So the back end
// first writes each file's bytes (the road the chat composer takes), and those copies are
// registered as the add-files button registers picked files: loose files as one source,
// each dropped folder as a source under its own name. The written copies are let go after.
export async function importDroppedDocuments(files: DroppedFile[]): Promise<DropOutcome[]> {
  const groups = new Map<string | undefined, DroppedFile[]>();
  for (const dropped of files) groups.set(dropped.folder, [...(groups.get(dropped.folder) ?? []), dropped]);
  const outcomes: DropOutcome[] = [];
  for (const [folder, group] of groups) {
    const staged: { name: string; path: string; attachment: Attachment }[] = [];
    for (const dropped of group) {
      const name = droppedName(dropped);
      try {
        const attachment = await createInlineAttachment(await readAsDataUrl(dropped.file), dropped.file.name);
        staged.push({ name, path: String(attachment.absolutePath ?? ""), attachment });
      } catch (reason) {
        outcomes.push({ name, imported: false, note: errorText(reason) });
      }
    }
    if (staged.length === 0) continue;
    try {
      await addFiles(staged.map((item) => item.path), folder);
      outcomes.push(...staged.map(({ name }) => ({ name, imported: true })));
    } catch (reason) {
      const note = errorText(reason);
      outcomes.push(...staged.map(({ name }) => ({ name, imported: false, note })));
    } finally {
      await discardAttachments(staged.map((item) => item.attachment)).catch(() => undefined);
    }
  }
  return outcomes;
}
