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
          <CueRow key={cue.id} cue={cue} onText={props.onText} onDelete={props.onDelete} onSeek={props.onSeek} />
        ))}
      </ol>
    </section>
  );
}

function CueRow(props: { cue: Item; onText(id: string, text: string): void; onDelete(id: string): void; onSeek(ms: number): void }) {
  const { cue } = props;
  const [draft, setDraft] = useState(cue.text ?? "");
  useEffect(() => setDraft(cue.text ?? ""), [cue.text]);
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
        onChange={(event) => setDraft(event.target.value)}
        onBlur={() => {
          if (draft !== (cue.text ?? "")) props.onText(cue.id, draft);
        }}
      />
      <Button variant="ghost" onClick={() => props.onDelete(cue.id)} aria-label={t("video.subtitles.deleteAt", { range })}>
        {t("video.subtitles.delete")}
      </Button>
    </li>
  );
}
