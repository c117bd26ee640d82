import { useRef, useState, type ReactNode } from "react";
import { t } from "../i18n";
import { Button } from "./Button";
import { errorText } from "./errors";
import { droppedName, useFileDrop, type DroppedFile } from "./useFileDrop";

// What became of one dropped file: imported, or skipped and why. `note` says more about
// an imported one (already in the library).
export interface DropOutcome {
  name: string;
  imported: boolean;
  note?: string;
}

// An area that takes dropped files: a sign across it while files are held over it, and
// a report of each file once the import is over, read out by screen readers.
export function DropZone({
  hint,
  importFiles,
  pastePictures,
  className,
  children,
}: {
  hint: string;
  // Imports what was dropped and says what became of each file.
  importFiles: (files: DroppedFile[]) => Promise<DropOutcome[]>;
  pastePictures?: boolean;
  className?: string;
  children: ReactNode;
}) {
  const [busy, setBusy] = useState(false);
  const [outcomes, setOutcomes] = useState<DropOutcome[]>([]);
  // A drop made while another is imported waits its turn, and the report covers both.
  const queue = useRef(Promise.resolve());
  const waiting = useRef(0);
  const importOne = async (files: DroppedFile[]): Promise<DropOutcome[]> => {
    // An empty file has nothing to import, whichever list it was dropped on.
    const full = files.filter((dropped) => dropped.file.size > 0);
    const skipped = files
      .filter((dropped) => dropped.file.size === 0)
      .map((dropped) => ({ name: droppedName(dropped), imported: false, note: t("ui.drop.empty") }));
    if (full.length === 0) return skipped;
    try {
      return [...skipped, ...(await importFiles(full))];
    } catch (reason) {
      return [...skipped, ...full.map((dropped) => ({ name: droppedName(dropped), imported: false, note: errorText(reason) }))];
    }
  };
  const onFiles = (files: DroppedFile[]) => {
    if (waiting.current === 0) setOutcomes([]);
    waiting.current += 1;
    setBusy(true);
    queue.current = queue.current.then(async () => {
      const done = await importOne(files);
      setOutcomes((shown) => [...shown, ...done]);
      waiting.current -= 1;
      if (waiting.current === 0) setBusy(false);
    });
  };
  const { dragging, handlers } = useFileDrop(onFiles, { pastePictures });
  const imported = outcomes.filter((outcome) => outcome.imported).length;
  return (
    <div className={className ? `ui-drop ${className}` : "ui-drop"} {...handlers}>
      {/* Always present, so that what is written into it later is announced. */}
      <div className="ui-drop__report" role="status" aria-live="polite">
        {busy ? <p>{t("ui.drop.importing")}</p> : null}
        {!busy && outcomes.length > 0 ? (
          <div className={`ui-banner ui-banner--${imported === outcomes.length ? "success" : imported === 0 ? "error" : "warning"}`}>
            <div className="ui-banner__text">
              <p>
                {imported === outcomes.length
                  ? t("ui.drop.summaryAll", { imported })
                  : t("ui.drop.summary", { imported, skipped: outcomes.length - imported })}
              </p>
              <ul className="ui-drop__files" aria-label={t("ui.drop.files")}>
                {outcomes.map((outcome, index) => (
                  <li key={`${index}-${outcome.name}`}>
                    {outcome.imported
                      ? t(outcome.note ? "ui.drop.importedNote" : "ui.drop.imported", { name: outcome.name, note: outcome.note ?? "" })
                      : t("ui.drop.skipped", { name: outcome.name, reason: outcome.note ?? "" })}
                  </li>
                ))}
              </ul>
            </div>
            <div className="ui-banner__actions">
              <Button variant="ghost" onClick={() => setOutcomes([])}>
                {t("ui.dismiss")}
              </Button>
            </div>
          </div>
        ) : null}
      </div>
      {children}
      {dragging ? (
        <div className="ui-drop__sign" aria-hidden="true">
          {hint}
        </div>
      ) : null}
    </div>
  );
}
