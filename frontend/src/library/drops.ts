import { importMediaPictures } from "../ipc/library";
import { t } from "../i18n";
import { droppedName, errorText, readAsDataUrl, type DropOutcome, type DroppedFile } from "../ui";
import { isImage } from "./assetUrl";
import { mediaLibrary } from "./store";

// Dropped or pasted pictures go in by their bytes, one at a time, so that one the back end
// refuses leaves the others imported; anything else is skipped before it is read.
export async function importDroppedPictures(files: DroppedFile[]): Promise<DropOutcome[]> {
  const outcomes: DropOutcome[] = [];
  for (const dropped of files) {
    const name = droppedName(dropped);
    if (!isImage(dropped.file.type, dropped.file.name)) {
      outcomes.push({ name, imported: false, note: t("knowledge.library.drop.notPicture") });
      continue;
    }
    try {
      // A pasted picture is named "image.png" by the engine; the library titles it so too.
      const title = dropped.file.name.replace(/\.[^.]+$/, "") || dropped.file.name;
      const answer = await importMediaPictures([{ dataUrl: await readAsDataUrl(dropped.file), title }]);
      outcomes.push(answer.reused > 0 ? { name, imported: true, note: t("knowledge.library.drop.reused") } : { name, imported: true });
    } catch (reason) {
      outcomes.push({ name, imported: false, note: errorText(reason) });
    }
  }
  if (outcomes.some((outcome) => outcome.imported)) void mediaLibrary.reload();
  return outcomes;
}
