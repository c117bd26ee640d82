import { useEffect, useState } from "react";
import { t } from "../i18n";
import { ManuscriptConflict } from "../ipc/manuscripts";
import { Button, TextField } from "../ui";
import { ConflictView, type SaveConflictState } from "../ui/ConflictView";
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

// What a save sends: only the fields this panel edits; the back end merges them into the
// stored scene and checks it.
function patchOf(draft: SceneDraft): JsonObject {
  return {
    title: draft.title.trim(),
    width: Number(draft.width),
    height: Number(draft.height),
    fps: Number(draft.fps),
    backgroundColor: draft.backgroundColor.trim(),
    scenes: draft.scenes.map((scene) => ({ id: scene.id, overlayTitle: scene.overlayTitle || null, overlayBody: scene.overlayBody || null })),
  };
}

// A scene as the conflict view shows it: the fields this panel edits, so both versions
// read alike. Text only; a stored scene that is no JSON object is shown as it came.
function sceneText(scene: JsonObject): string {
  return JSON.stringify(patchOf(draftOf(scene)), null, 2);
}

function storedSceneText(text: string): string {
  try {
    const parsed: unknown = JSON.parse(text);
    return isObject(parsed) ? sceneText(parsed) : text;
  } catch {
    return text;
  }
}

export type SceneSave = (patch: JsonObject, baseVersion: string | undefined) => Promise<boolean | ManuscriptConflict>;

// The scene the render composes: canvas, frame rate, background and each scene's
// overlay text. Each save names the version of the scene the fields were filled from;
// when another window or writer saved the scene since, the save is refused and both
// versions are shown until the user keeps theirs, takes the stored one or merges by hand.
export function ScenePanel(props: {
  scene: JsonObject | undefined;
  // "remotionVersion" of the state the scene came with.
  version: string | undefined;
  busy: boolean;
  onSave: SceneSave;
  // Reads the stored scene again.
  onReload(): Promise<void>;
}) {
  const [draft, setDraft] = useState<SceneDraft | undefined>(props.scene ? draftOf(props.scene) : undefined);
  // The version of the stored scene the draft replaces when saved.
  const [base, setBase] = useState<string | undefined>(props.version);
  const [saved, setSaved] = useState(false);
  const [conflict, setConflict] = useState<(SaveConflictState & { patch: JsonObject }) | undefined>();
  // While a conflict is open the fields keep the user's version, whatever is read meanwhile.
  useEffect(() => {
    if (conflict || !props.scene) return;
    setDraft(draftOf(props.scene));
    setBase(props.version);
  }, [props.scene, props.version, conflict]);
  if (!draft) return <p className="video-muted">{t("video.scene.none")}</p>;
  const errors = problems(draft);
  const invalid = Object.keys(errors).length > 0;
  const set = (change: Partial<SceneDraft>) => {
    setSaved(false);
    setDraft({ ...draft, ...change });
  };
  const save = async (patch: JsonObject, version: string | undefined) => {
    const answer = await props.onSave(patch, version);
    if (answer instanceof ManuscriptConflict) {
      setConflict({ patch, mine: JSON.stringify(patch, null, 2), theirs: storedSceneText(answer.currentContent), theirsVersion: answer.currentVersion, merging: false });
      setSaved(false);
      return;
    }
    if (answer) setConflict(undefined);
    setSaved(answer);
  };
  const takeTheirs = async () => {
    if (!conflict) return;
    await props.onReload();
    setConflict(undefined);
  };
  return (
    <div className="video-scene-panel">
      {conflict ? (
        <ConflictView
          conflict={conflict}
          busy={props.busy}
          onKeepMine={() => void save(conflict.patch, conflict.theirsVersion)}
          onTakeTheirs={() => void takeTheirs()}
          onMerge={() => {
            setBase(conflict.theirsVersion);
            setConflict({ ...conflict, merging: true });
          }}
          mergingHint={t("video.scene.mergingHint")}
        />
      ) : null}
      <form
        className="video-scene"
        aria-label={t("video.scene.label")}
        onSubmit={(event) => {
          event.preventDefault();
          // Until the user picks, a save would only be refused again.
          if (invalid || (conflict && !conflict.merging)) return;
          void save(patchOf(draft), base);
        }}
      >
        <fieldset className="video-scene__fields" disabled={conflict !== undefined && !conflict.merging}>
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
        </fieldset>
      </form>
    </div>
  );
}
