import { useState, type FormEvent } from "react";
import { readiness } from "../app/stores";
import { t, type MessageKey } from "../i18n";
import { configureCustomSource, testConnection, type ConnectionTest } from "../ipc/readiness";
import { Button, ChoiceCards, SelectField, TextField } from "../ui";
import { ApiKeyField, baseUrlProblem, CheckOutcome, passedText, type Outcome } from "./ProviderForm";

const kPreset = "custom";

// The kinds of model service, each with the address its own service answers on, so a
// user of that service only pastes a key.
const kKinds = [
  { protocol: "openai", baseURL: "https://api.openai.com/v1" },
  { protocol: "anthropic", baseURL: "https://api.anthropic.com" },
  { protocol: "gemini", baseURL: "https://generativelanguage.googleapis.com/v1beta" },
] as const;
type Kind = (typeof kKinds)[number]["protocol"];

const defaultAddress = (kind: Kind) => kKinds.find((entry) => entry.protocol === kind)!.baseURL;

// The second step of first start: which service answers, proven by one real request
// before anything is saved, and which of the models it lists the chat uses. The key is
// sent and then forgotten: the field clears once the source is saved.
export function ModelStep({ onBack, onDone }: { onBack: () => void; onDone: () => void }) {
  const [kind, setKind] = useState<Kind>("openai");
  const [baseURL, setBaseURL] = useState<string>(defaultAddress("openai"));
  const [apiKey, setApiKey] = useState("");
  const [model, setModel] = useState("");
  const [found, setFound] = useState<string[]>([]);
  // Whether the last check passed with the address, key and kind now in the form.
  const [passed, setPassed] = useState(false);
  // Whether the address was refused; worded when shown so it follows a language switch.
  const [urlRefused, setUrlRefused] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  const [busy, setBusy] = useState<"" | "test" | "save">("");

  const changed = () => {
    setPassed(false);
    setFound([]);
    setOutcome(undefined);
  };

  // Runs the check; answers the model to use when it passed.
  async function check(): Promise<string | undefined> {
    setOutcome(undefined);
    const problem = baseUrlProblem(baseURL);
    setUrlRefused(problem !== undefined);
    if (problem) return undefined;
    setBusy("test");
    try {
      const answer: ConnectionTest = await testConnection({
        baseURL: baseURL.trim(),
        apiKey,
        presetId: kPreset,
        protocol: kind,
        model: model.trim(),
      });
      setFound(answer.models);
      if (!answer.success) {
        setOutcome({ tone: "error", error: answer });
        return undefined;
      }
      const chosen = model.trim() || answer.models[0] || "";
      setModel(chosen);
      setPassed(true);
      setOutcome({ tone: "success", text: passedText(answer.models) });
      return chosen;
    } catch (reason) {
      setOutcome({ tone: "error", error: reason });
      return undefined;
    } finally {
      setBusy("");
    }
  }

  async function start(event: FormEvent) {
    event.preventDefault();
    const chosen = passed ? model.trim() || found[0] || "" : await check();
    if (chosen === undefined) return;
    setBusy("save");
    try {
      await readiness.settle(
        configureCustomSource({
          baseURL: baseURL.trim(),
          apiKey: apiKey.trim(),
          presetId: kPreset,
          protocol: kind,
          preferredModel: chosen,
          name: "",
        }),
        (saved) => saved.readiness,
      );
      setApiKey("");
      onDone();
    } catch (reason) {
      setOutcome({ tone: "error", error: reason });
    } finally {
      setBusy("");
    }
  }

  return (
    <form className="setup-form" noValidate onSubmit={(event) => void start(event)} aria-labelledby="model-step-heading">
      <h2 id="model-step-heading">{t("setup.model.title")}</h2>
      <p className="setup-section__intro">{t("setup.model.intro")}</p>
      <ChoiceCards
        legend={t("setup.model.kind")}
        name="kind"
        value={kind}
        choices={kKinds.map((entry) => ({
          value: entry.protocol,
          label: t(`setup.provider.protocol.${entry.protocol}` as MessageKey),
          detail: t(`setup.model.kind.${entry.protocol}` as MessageKey),
        }))}
        onChange={(value) => {
          const next = value as Kind;
          // An address the user has not changed follows the kind; one they typed stays.
          if (baseURL.trim() === defaultAddress(kind)) setBaseURL(defaultAddress(next));
          setKind(next);
          changed();
        }}
      />
      <TextField
        label={t("setup.provider.baseUrl")}
        name="baseURL"
        type="url"
        inputMode="url"
        autoComplete="off"
        spellCheck={false}
        hint={t("setup.model.baseUrlHint")}
        value={baseURL}
        error={urlRefused ? baseUrlProblem(baseURL) : undefined}
        onChange={(event) => {
          setBaseURL(event.target.value);
          setUrlRefused(false);
          changed();
        }}
      />
      <ApiKeyField
        value={apiKey}
        onChange={(value) => {
          setApiKey(value);
          changed();
        }}
      />
      {found.length > 0 ? (
        <SelectField
          label={t("setup.model.choose")}
          name="model"
          value={found.includes(model) ? model : ""}
          choices={[...(found.includes(model) ? [] : [{ value: "", label: "—" }]), ...found.map((id) => ({ value: id, label: id }))]}
          onChange={(event) => setModel(event.target.value)}
        />
      ) : (
        <TextField
          label={t("setup.provider.model")}
          name="model"
          autoComplete="off"
          spellCheck={false}
          hint={t("setup.model.modelHint")}
          value={model}
          onChange={(event) => setModel(event.target.value)}
        />
      )}
      <CheckOutcome testing={busy === "test"} outcome={outcome} />
      <div className="setup-form__actions">
        <Button onClick={onBack}>{t("setup.step.back")}</Button>
        <Button onClick={() => void check()} busy={busy === "test"}>
          {t("setup.model.test")}
        </Button>
        <Button type="submit" variant="primary" busy={busy === "save"}>
          {t("setup.model.start")}
        </Button>
      </div>
    </form>
  );
}
