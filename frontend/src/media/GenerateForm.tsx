import { useEffect, useId, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { submitAudio, submitImage, submitVideo, submitVoiceClone, type SubmitAnswer } from "../ipc/media";
import { getSettings, type Settings } from "../ipc/settings";
import { Banner, Button, SelectField, TextField, ToggleGroup, errorText, useDraft } from "../ui";
import { BrandIcon } from "../ui/icons";
import { defaults, type FormKind } from "./defaults";
import { References } from "./References";

const kinds: FormKind[] = ["image", "video", "audio", "voice_clone"];

export function GenerateForm({ onSubmitted }: { onSubmitted: (answer: SubmitAnswer) => void }) {
  // What is typed stays while the user looks at another screen, until it is sent.
  const [kind, setKind] = useDraft<FormKind>("media.kind", "image");
  const [settings, setSettings] = useState<Settings | null>(null);
  // A provider or model typed over the one the settings name, per kind.
  const [provider, setProvider] = useDraft<Partial<Record<FormKind, string>>>("media.provider", {});
  const [model, setModel] = useDraft<Partial<Record<FormKind, string>>>("media.model", {});
  const [prompt, setPrompt] = useDraft("media.prompt", "");
  const [text, setText] = useDraft("media.text", "");
  const [voice, setVoice] = useDraft("media.voice", "");
  const [name, setName] = useDraft("media.voiceName", "");
  const [sample, setSample] = useDraft("media.sample", "");
  const [aspect, setAspect] = useDraft("media.aspect", "1:1");
  const [duration, setDuration] = useDraft("media.duration", "5");
  const [references, setReferences] = useDraft<string[]>("media.references", []);
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [error, setError] = useState<{ reason: unknown } | null>(null);
  // Which check refused the form, worded when shown like the failure below.
  const [missing, setMissing] = useState<MessageKey | null>(null);
  const promptId = useId();
  const textId = useId();

  useEffect(() => {
    getSettings()
      .then(setSettings)
      .catch(() => setSettings({}));
  }, []);

  const fallback = settings ? defaults(settings, kind) : { provider: "", model: "" };
  const providerValue = provider[kind] ?? fallback.provider;
  const modelValue = model[kind] ?? fallback.model;

  const submit = async () => {
    setError(null);
    setMissing(null);
    const common: Record<string, unknown> = {};
    if (providerValue.trim()) common.provider = providerValue.trim();
    if (modelValue.trim() && kind !== "image") common.model = modelValue.trim();
    let call: Promise<SubmitAnswer>;
    if (kind === "image" || kind === "video") {
      if (!prompt.trim()) return setMissing("media.form.promptMissing");
      const payload: Record<string, unknown> = { ...common, prompt: prompt.trim() };
      if (references.length > 0) payload.referenceImages = references;
      if (kind === "image") {
        payload.aspectRatio = aspect;
        call = submitImage(payload);
      } else {
        const seconds = Number(duration);
        if (!Number.isInteger(seconds) || seconds < 1 || seconds > 120) return setMissing("media.form.durationInvalid");
        payload.durationSeconds = seconds;
        call = submitVideo(payload);
      }
    } else if (kind === "audio") {
      if (!text.trim()) return setMissing("media.form.textMissing");
      // Speech needs a voice: the back end has no default one to fall back to.
      if (!voice.trim()) return setMissing("media.form.voiceMissing");
      call = submitAudio({ ...common, text: text.trim(), voiceId: voice.trim() });
    } else {
      if (!sample.trim()) return setMissing("media.form.sampleMissing");
      call = submitVoiceClone({ ...common, samplePath: sample.trim(), ...(name.trim() ? { name: name.trim() } : {}) });
    }
    setBusy(true);
    try {
      const answer = await call;
      onSubmitted(answer);
      if (kind === "image" || kind === "video") setPrompt("");
      if (kind === "audio") setText("");
      if (kind === "voice_clone") {
        setName("");
        setSample("");
      }
    } catch (reason) {
      setError({ reason });
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="generate" aria-labelledby="media-generate-title">
      <h2 id="media-generate-title">{t("media.form.title")}</h2>
      <ToggleGroup
        label={t("media.form.kind")}
        value={kind}
        choices={kinds.map((k) => ({ value: k, label: t(`media.kind.${k}` as MessageKey) }))}
        onChange={(next) => {
          setKind(next as FormKind);
          setMissing(null);
          setError(null);
        }}
      />
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void submit();
        }}
      >
        {kind === "image" || kind === "video" ? (
          <div className="ui-field">
            <label htmlFor={promptId}>{t("media.form.prompt")}</label>
            <textarea id={promptId} rows={3} value={prompt} onChange={(e) => setPrompt(e.target.value)} aria-invalid={missing ? true : undefined} />
          </div>
        ) : null}
        {kind === "audio" ? (
          <>
            <div className="ui-field">
              <label htmlFor={textId}>{t("media.form.text")}</label>
              <textarea id={textId} rows={3} value={text} onChange={(e) => setText(e.target.value)} aria-invalid={missing ? true : undefined} />
            </div>
            <TextField label={t("media.form.voice")} value={voice} onChange={(e) => setVoice(e.target.value)} hint={t("media.form.voiceHint")} />
          </>
        ) : null}
        {kind === "voice_clone" ? (
          <>
            <TextField label={t("media.form.voiceName")} value={name} onChange={(e) => setName(e.target.value)} />
            <TextField label={t("media.form.samplePath")} value={sample} onChange={(e) => setSample(e.target.value)} hint={t("media.form.sampleHint")} />
          </>
        ) : null}
        <div className="form-row">
          <TextField
            label={t("media.form.provider")}
            value={providerValue}
            onChange={(e) => setProvider({ ...provider, [kind]: e.target.value })}
            hint={fallback.provider ? t("media.form.fromSettings") : t("media.form.providerDefault")}
          />
          <TextField
            label={t("media.form.model")}
            value={modelValue}
            readOnly={kind === "image"}
            onChange={(e) => setModel({ ...model, [kind]: e.target.value })}
            hint={kind === "image" ? t("media.form.imageModelHint") : fallback.model ? t("media.form.fromSettings") : t("media.form.modelDefault")}
          />
          {kind === "image" ? (
            <SelectField
              label={t("media.form.aspect")}
              value={aspect}
              onChange={(e) => setAspect(e.target.value)}
              choices={["1:1", "16:9", "9:16", "4:3", "3:4"].map((v) => ({ value: v, label: v }))}
            />
          ) : null}
          {kind === "video" ? (
            <TextField label={t("media.form.duration")} type="number" min={1} max={120} value={duration} onChange={(e) => setDuration(e.target.value)} />
          ) : null}
        </div>
        {kind === "image" || kind === "video" ? <References references={references} onChange={setReferences} /> : null}
        {missing ? <p className="ui-field__error" role="alert">{t(missing)}</p> : null}
        {error ? <Banner tone="error" onDismiss={() => setError(null)}>{errorText(error.reason)}</Banner> : null}
        <Button type="submit" variant="primary" busy={busy}>
          <BrandIcon aria-hidden="true" size={16} />
          {t(`media.form.submit.${kind}` as MessageKey)}
        </Button>
      </form>
    </section>
  );
}
