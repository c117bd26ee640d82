import { useId, useState } from "react";
import { t } from "../i18n";
import { listPictures, type MediaAsset } from "../ipc/media";
import { Button, IconButton, SelectField, TextField, errorText, useDraft } from "../ui";
import { RemoveIcon } from "../ui/icons";

// The pictures an image or a video starts from: paths typed in, or pictures from the library.
export function References({ references, onChange }: { references: string[]; onChange: (next: string[]) => void }) {
  const [path, setPath] = useDraft("media.referencePath", "");
  const [library, setLibrary] = useState<MediaAsset[] | null>(null);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [libraryError, setLibraryError] = useState<{ reason: unknown } | null>(null);
  const [picked, setPicked] = useState("");
  const headingId = useId();
  const add = (value: string) => {
    const trimmed = value.trim();
    if (!trimmed || references.includes(trimmed)) return;
    onChange([...references, trimmed]);
  };
  const openLibrary = async () => {
    setLibraryError(null);
    try {
      setLibrary(await listPictures());
    } catch (error) {
      setLibraryError({ reason: error });
    }
  };
  const images = (library ?? []).filter((a) => a.absolutePath && (!a.mimeType || String(a.mimeType).startsWith("image/")));
  return (
    <fieldset className="references" aria-labelledby={headingId}>
      <legend id={headingId}>{t("media.form.references")}</legend>
      {references.length > 0 ? (
        <ul className="reference-list" aria-label={t("media.form.referenceList")}>
          {references.map((reference) => (
            <li key={reference}>
              <span className="reference-path">{reference}</span>
              <IconButton
                size="small"
                icon={RemoveIcon}
                label={t("media.form.removeReference", { path: reference })}
                onClick={() => onChange(references.filter((r) => r !== reference))}
              />
            </li>
          ))}
        </ul>
      ) : null}
      <div className="reference-add">
        <TextField label={t("media.form.referencePath")} value={path} onChange={(e) => setPath(e.target.value)} placeholder="/home/…/picture.png" />
        <Button
          onClick={() => {
            add(path);
            setPath("");
          }}
          disabled={!path.trim()}
        >
          {t("media.form.addPath")}
        </Button>
      </div>
      {library === null ? (
        <Button variant="ghost" onClick={() => void openLibrary()}>
          {t("media.form.fromLibrary")}
        </Button>
      ) : images.length === 0 ? (
        <p className="hint">{t("media.form.libraryEmpty")}</p>
      ) : (
        <div className="reference-add">
          <SelectField
            label={t("media.form.libraryAsset")}
            value={picked}
            onChange={(e) => setPicked(e.target.value)}
            choices={[{ value: "", label: t("media.form.pickAsset") }, ...images.map((a) => ({ value: String(a.absolutePath), label: String(a.title || a.absolutePath) }))]}
          />
          <Button onClick={() => add(picked)} disabled={!picked}>
            {t("media.form.addAsset")}
          </Button>
        </div>
      )}
      {libraryError ? <p className="ui-field__error">{errorText(libraryError.reason)}</p> : null}
    </fieldset>
  );
}
