import { useEffect, useState } from "react";
import { t } from "../i18n";
import { Button, TextField } from "../ui";
import { isObject, type JsonObject } from "./project";

interface SceneDraft {
  title: string;
  width: string;
  height: string;
  fps: string;
  backgroundColor: string;
  scenes: { id: string; overlayTitle: string; overlayBody: string }[];
}

const str = (value: unknown): string => (typeof value === "string" ? value : "");
const num = (value: unknown, fallback: number): string => String(typeof value === "number" && Number.isFinite(value) ? value : fallback);

function draftOf(scene: JsonObject): SceneDraft {
  const scenes = Array.isArray(scene.scenes) ? scene.scenes : [];
  return {
    title: str(scene.title),
    width: num(scene.width, 1920),
    height: num(scene.height, 1080),
    fps: num(scene.fps, 30),
    backgroundColor: str(scene.backgroundColor) || "#05070b",
    scenes: scenes.filter(isObject).map((entry, index) => ({
      id: str(entry.id) || `scene-${index + 1}`,
      overlayTitle: str(entry.overlayTitle),
      overlayBody: str(entry.overlayBody),
    })),
  };
}

// What the field holds wrong, or nothing: the sizes the render accepts.
function problems(draft: SceneDraft): Partial<Record<"width" | "height" | "fps" | "backgroundColor", string>> {
  const out: Partial<Record<"width" | "height" | "fps" | "backgroundColor", string>> = {};
  const whole = (text: string, low: number, high: number) => /^\d+$/.test(text.trim()) && Number(text) >= low && Number(text) <= high;
  if (!whole(draft.width, 16, 8192)) out.width = t("video.scene.badSize");
  if (!whole(draft.height, 16, 8192)) out.height = t("video.scene.badSize");
  if (!whole(draft.fps, 1, 120)) out.fps = t("video.scene.badFps");
  if (!/^#[0-9a-fA-F]{6}$/.test(draft.backgroundColor.trim())) out.backgroundColor = t("video.scene.badColour");
  return out;
}

// The scene the render composes: canvas, frame rate, background and each scene's
// overlay text. Saving sends only what this panel edits; the back end merges it into
// the stored scene and checks it.
export function ScenePanel(props: { scene: JsonObject | undefined; busy: boolean; onSave(patch: JsonObject): Promise<boolean> }) {
  const [draft, setDraft] = useState<SceneDraft | undefined>(props.scene ? draftOf(props.scene) : undefined);
  const [saved, setSaved] = useState(false);
  useEffect(() => {
    if (props.scene) setDraft(draftOf(props.scene));
  }, [props.scene]);
  if (!draft) return <p className="video-muted">{t("video.scene.none")}</p>;
  const errors = problems(draft);
  const invalid = Object.keys(errors).length > 0;
  const set = (change: Partial<SceneDraft>) => {
    setSaved(false);
    setDraft({ ...draft, ...change });
  };
  return (
    <form
      className="video-scene"
      aria-label={t("video.scene.label")}
      onSubmit={async (event) => {
        event.preventDefault();
        if (invalid) return;
        const ok = await props.onSave({
          title: draft.title.trim(),
          width: Number(draft.width),
          height: Number(draft.height),
          fps: Number(draft.fps),
          backgroundColor: draft.backgroundColor.trim(),
          scenes: draft.scenes.map((scene) => ({ id: scene.id, overlayTitle: scene.overlayTitle || null, overlayBody: scene.overlayBody || null })),
        });
        setSaved(ok);
      }}
    >
      <div className="video-scene__grid">
        <TextField label={t("video.scene.title")} value={draft.title} onChange={(event) => set({ title: event.target.value })} />
        <TextField label={t("video.scene.width")} inputMode="numeric" value={draft.width} error={errors.width} onChange={(event) => set({ width: event.target.value })} />
        <TextField label={t("video.scene.height")} inputMode="numeric" value={draft.height} error={errors.height} onChange={(event) => set({ height: event.target.value })} />
        <TextField label={t("video.scene.fps")} inputMode="numeric" value={draft.fps} error={errors.fps} onChange={(event) => set({ fps: event.target.value })} />
        <TextField
          label={t("video.scene.background")}
          value={draft.backgroundColor}
          error={errors.backgroundColor}
          onChange={(event) => set({ backgroundColor: event.target.value })}
        />
      </div>
      {draft.scenes.length === 0 ? <p className="video-muted">{t("video.scene.noScenes")}</p> : null}
      <ol className="video-scene__list">
        {draft.scenes.map((scene, index) => (
          <li key={scene.id}>
            <h4>{t("video.scene.sceneN", { n: index + 1 })}</h4>
            <TextField
              label={t("video.scene.overlayTitle")}
              value={scene.overlayTitle}
              onChange={(event) => set({ scenes: draft.scenes.map((other, at) => (at === index ? { ...other, overlayTitle: event.target.value } : other)) })}
            />
            <TextField
              label={t("video.scene.overlayBody")}
              value={scene.overlayBody}
              onChange={(event) => set({ scenes: draft.scenes.map((other, at) => (at === index ? { ...other, overlayBody: event.target.value } : other)) })}
            />
          </li>
        ))}
      </ol>
      <div className="video-inline-form">
        <Button type="submit" variant="primary" busy={props.busy} disabled={invalid}>
          {t("video.scene.save")}
        </Button>
        {saved ? <span role="status">{t("video.scene.saved")}</span> : null}
      </div>
    </form>
  );
}
