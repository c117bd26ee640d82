import { useId } from "react";
import { t } from "../i18n";
import { Button } from "./Button";

export interface SaveConflictState {
  // The user's text as it stood when the save was refused.
  mine: string;
  // What the file holds now, written elsewhere, and the version naming it.
  theirs: string;
  theirsVersion: string;
  // The user chose to merge by hand: the editor holds their text, and the other text
  // stays here to copy from until the next save.
  merging: boolean;
}

// A save refused because another window or writer changed the file since it was opened.
// Both texts are shown, as text only; nothing is written until the user picks.
export function ConflictView({
  conflict,
  busy,
  onKeepMine,
  onTakeTheirs,
  onMerge,
  mergingHint,
}: {
  conflict: SaveConflictState;
  // What merging by hand means in the editor that shows the view, when not a text editor.
  mergingHint?: string;
  busy: boolean;
  onKeepMine: () => void;
  onTakeTheirs: () => void;
  onMerge: () => void;
}) {
  // Two may be open at once in one editor (the video's timeline and its scene).
  const titleId = useId();
  return (
    <section className="ms-conflict" role="alert" aria-labelledby={titleId}>
      <header className="ms-conflict__head">
        <h3 id={titleId}>{t(conflict.merging ? "manuscripts.conflict.mergingTitle" : "manuscripts.conflict.title")}</h3>
        <p className="ms-muted">{conflict.merging ? (mergingHint ?? t("manuscripts.conflict.mergingHint")) : t("manuscripts.conflict.detail")}</p>
        {conflict.merging ? null : (
          <div className="ms-conflict__actions">
            <Button variant="primary" busy={busy} onClick={onKeepMine}>
              {t("manuscripts.conflict.keepMine")}
            </Button>
            <Button disabled={busy} onClick={onTakeTheirs}>
              {t("manuscripts.conflict.takeTheirs")}
            </Button>
            <Button disabled={busy} onClick={onMerge}>
              {t("manuscripts.conflict.merge")}
            </Button>
          </div>
        )}
      </header>
      <div className="ms-conflict__texts">
        {conflict.merging ? null : (
          <figure className="ms-conflict__text">
            <figcaption>{t("manuscripts.conflict.mine")}</figcaption>
            <pre tabIndex={0} aria-label={t("manuscripts.conflict.mine")} data-testid="conflict-mine">
              {conflict.mine}
            </pre>
          </figure>
        )}
        <figure className="ms-conflict__text">
          <figcaption>{t("manuscripts.conflict.theirs")}</figcaption>
          <pre tabIndex={0} aria-label={t("manuscripts.conflict.theirs")} data-testid="conflict-theirs">
            {conflict.theirs}
          </pre>
        </figure>
      </div>
    </section>
  );
}
