import { useEffect, useState } from "react";
import { t } from "../i18n";
import { Button, SelectField } from "../ui";
import { itemLabel } from "./Timeline";
import { formatMs, type Asset, type Item } from "./project";

// The subtitles of the package: the transcription of a clip's speech and the cues, each
// edited as text. Cue texts come from a speech service or a model and are shown as text.
export function SubtitlesPanel(props: {
  items: Item[];
  assets: Map<string, Asset>;
  playheadMs: number;
  busy: boolean;
  transcribed: string | undefined;
  onTranscribe(clipId: string): void;
  onAdd(): void;
  onText(id: string, text: string): void;
  onDelete(id: string): void;
  onSeek(ms: number): void;
  // Names the package, so a cue's unsaved text is kept under its own package.
  draftScope: string;
}) {
  const media = props.items.filter((item) => item.type === "media" && (props.assets.get(item.assetId ?? "")?.kind ?? "video") !== "image");
  const cues = props.items.filter((item) => item.type === "subtitle").sort((a, b) => a.fromMs - b.fromMs);
  const [clipId, setClipId] = useState(media[0]?.id ?? "");
  useEffect(() => {
    if (!media.some((item) => item.id === clipId)) setClipId(media[0]?.id ?? "");
  }, [media, clipId]);

  return (
    <section className="video-subtitles" aria-label={t("video.subtitles.label")}>
      <div className="video-inline-form">
        <SelectField
          label={t("video.subtitles.source")}
          value={clipId}
          onChange={(event) => setClipId(event.target.value)}
          disabled={media.length === 0}
          choices={
            media.length === 0
              ? [{ value: "", label: t("video.subtitles.noMedia") }]
              : media.map((item) => ({ value: item.id, label: t("video.subtitles.sourceAt", { name: itemLabel(item, props.assets), time: formatMs(item.fromMs) }) }))
          }
        />
        <Button variant="primary" busy={props.busy} disabled={!clipId} onClick={() => props.onTranscribe(clipId)}>
          {props.busy ? t("video.subtitles.transcribing") : t("video.subtitles.transcribe")}
        </Button>
        <Button onClick={props.onAdd}>{t("video.subtitles.add")}</Button>
      </div>
      {props.transcribed ? (
        <p role="status" className="video-muted">
          {props.transcribed}
        </p>
      ) : null}
      {cues.length === 0 ? <p className="video-muted">{t("video.subtitles.empty")}</p> : null}
      <ol className="video-subtitles__list">
        {cues.map((cue) => (
          <CueRow key={cue.id} cue={cue} draftKey={`${kCueDraftPrefix}${props.draftScope}:${cue.id}`} onText={props.onText} onDelete={props.onDelete} onSeek={props.onSeek} />
        ))}
      </ol>
    </section>
  );
}

// A cue's text is handed on when its box loses focus; until then what is typed is kept in
// localStorage, over the text the cue had, so a reload or a crash of the page with the
// focus still in the box loses nothing. It shows again only while the cue still holds the
// text it was typed over, so a text saved since is never hidden behind an older draft.
const kCueDraftPrefix = "vantor.video.cue-draft:";

function loadCueDraft(key: string, stored: string): string {
  try {
    const kept = JSON.parse(localStorage.getItem(key) ?? "null") as { text?: unknown; over?: unknown } | null;
    return kept && kept.over === stored && typeof kept.text === "string" ? kept.text : stored;
  } catch {
    return stored;
  }
}

function saveCueDraft(key: string, stored: string, text: string): void {
  try {
    if (text === stored) localStorage.removeItem(key);
    else localStorage.setItem(key, JSON.stringify({ text, over: stored }));
  } catch {
    // A full or refused storage keeps the text in the page only.
  }
}

function CueRow(props: { cue: Item; draftKey: string; onText(id: string, text: string): void; onDelete(id: string): void; onSeek(ms: number): void }) {
  const { cue, draftKey } = props;
  const stored = cue.text ?? "";
  const [draft, setDraft] = useState(() => loadCueDraft(draftKey, stored));
  useEffect(() => setDraft(loadCueDraft(draftKey, stored)), [draftKey, stored]);
  const range = `${formatMs(cue.fromMs)} – ${formatMs(cue.fromMs + cue.durationMs)}`;
  return (
    <li>
      <Button size="small" className="video-subtitles__time" onClick={() => props.onSeek(cue.fromMs)} aria-label={t("video.subtitles.seek", { range })}>
        {range}
      </Button>
      <textarea
        className="ui-input"
        aria-label={t("video.subtitles.textAt", { range })}
        value={draft}
        rows={2}
        onChange={(event) => {
          setDraft(event.target.value);
          saveCueDraft(draftKey, stored, event.target.value);
        }}
        onBlur={() => {
          if (draft === stored) return;
          props.onText(cue.id, draft);
          // Handed on to be saved with the project: no longer a draft of this page.
          try {
            localStorage.removeItem(draftKey);
          } catch {
            // Nothing kept to remove.
          }
        }}
      />
      <Button variant="ghost" onClick={() => props.onDelete(cue.id)} aria-label={t("video.subtitles.deleteAt", { range })}>
        {t("video.subtitles.delete")}
      </Button>
    </li>
  );
}
