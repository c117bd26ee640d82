import { useId, useState, type FormEvent } from "react";
import { readiness } from "../app/stores";
import { t, type MessageKey } from "../i18n";
import { configureCustomSource, detectProtocol, testConnection } from "../ipc/readiness";
import { Banner, Button, errorText, SelectField, TextField } from "../ui";

const kPreset = "custom";
const protocols = ["", "openai", "anthropic", "gemini"] as const;

// A base URL the user typed that is plainly not one (a typo in the scheme, no host). An
// empty one is left to the back end, which says what it needs.
export function baseUrlProblem(text: string): string | undefined {
  const trimmed = text.trim();
  if (trimmed === "") return undefined;
  try {
    const url = new URL(trimmed);
    if ((url.protocol === "http:" || url.protocol === "https:") && url.hostname !== "") return undefined;
  } catch {
    // not a URL at all
  }
  return t("setup.provider.badUrl");
}

interface Outcome {
  tone: "success" | "error" | "info";
  text: string;
}

// One provider endpoint typed in by hand. The key is sent once and then forgotten: the
// field clears on save and nothing the back end answers about it is shown.
export function ProviderForm({ onSaved }: { onSaved?: () => void }) {
  const formId = useId();
  const [name, setName] = useState("");
  const [baseURL, setBaseURL] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [protocol, setProtocol] = useState("");
  const [model, setModel] = useState("");
  const [detected, setDetected] = useState("");
  const [urlError, setUrlError] = useState("");
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const [busy, setBusy] = useState<"" | "test" | "save">("");

  async function detect(url: string) {
    setDetected("");
    if (protocol !== "" || url.trim() === "" || baseUrlProblem(url)) return;
    try {
      const answer = await detectProtocol({ baseURL: url.trim(), presetId: kPreset, protocol: "" });
      setDetected(answer.protocol);
    } catch {
      // Detection only fills a hint; a failure leaves the choice to the user.
    }
  }

  function checkUrl(): boolean {
    const problem = baseUrlProblem(baseURL);
    setUrlError(problem ?? "");
    return problem === undefined;
  }

  async function test() {
    setOutcome(undefined);
    if (!checkUrl()) return;
    setBusy("test");
    try {
      const answer = await testConnection({ baseURL: baseURL.trim(), apiKey, presetId: kPreset, protocol });
      setOutcome({ tone: "success", text: answer.message });
    } catch (reason) {
      setOutcome({ tone: "error", text: errorText(reason) });
    } finally {
      setBusy("");
    }
  }

  async function save(event: FormEvent) {
    event.preventDefault();
    setOutcome(undefined);
    if (!checkUrl()) return;
    setBusy("save");
    try {
      const answer = await readiness.settle(
        configureCustomSource({
          baseURL: baseURL.trim(),
          apiKey: apiKey.trim(),
          presetId: kPreset,
          protocol,
          preferredModel: model.trim(),
          name: name.trim(),
        }),
        (saved) => saved.readiness,
      );
      setApiKey("");
      setOutcome({
        tone: "success",
        text: t("setup.provider.saved", { name: answer.source.name, model: answer.source.model }),
      });
      onSaved?.();
    } catch (reason) {
      setOutcome({ tone: "error", text: errorText(reason) });
    } finally {
      setBusy("");
    }
  }

  return (
    <form className="setup-form" noValidate onSubmit={(event) => void save(event)} aria-describedby={`${formId}-note`}>
      <p className="setup-section__intro" id={`${formId}-note`}>
        {t("setup.provider.intro")}
      </p>
      <TextField
        label={t("setup.provider.baseUrl")}
        name="baseURL"
        type="url"
        inputMode="url"
        autoComplete="off"
        spellCheck={false}
        placeholder="https://api.example.com/v1"
        value={baseURL}
        error={urlError || undefined}
        onChange={(event) => {
          setBaseURL(event.target.value);
          setUrlError("");
        }}
        onBlur={(event) => void detect(event.target.value)}
      />
      <TextField
        label={t("setup.provider.apiKey")}
        name="apiKey"
        type="password"
        autoComplete="new-password"
        spellCheck={false}
        hint={t("setup.provider.apiKeyHint")}
        value={apiKey}
        onChange={(event) => setApiKey(event.target.value)}
      />
      <SelectField
        label={t("setup.provider.protocol")}
        name="protocol"
        value={protocol}
        hint={protocol === "" && detected ? t("setup.provider.detected", { protocol: detected }) : undefined}
        choices={protocols.map((value) => ({
          value,
          label: value === "" ? t("setup.provider.protocolAuto") : t(`setup.provider.protocol.${value}` as MessageKey),
        }))}
        onChange={(event) => setProtocol(event.target.value)}
      />
      <TextField
        label={t("setup.provider.model")}
        name="model"
        autoComplete="off"
        spellCheck={false}
        hint={t("setup.provider.modelHint")}
        value={model}
        onChange={(event) => setModel(event.target.value)}
      />
      <TextField
        label={t("setup.provider.name")}
        name="name"
        autoComplete="off"
        hint={t("setup.provider.nameHint")}
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <div className="setup-form__actions">
        <Button onClick={() => void test()} busy={busy === "test"}>
          {t("setup.provider.test")}
        </Button>
        <Button type="submit" variant="primary" busy={busy === "save"}>
          {t("setup.provider.save")}
        </Button>
      </div>
      <div className="setup-form__outcome" aria-live="polite">
        {outcome ? <Banner tone={outcome.tone}>{outcome.text}</Banner> : null}
      </div>
    </form>
  );
}
