import { useId, useState, type FormEvent } from "react";
import { readiness } from "../app/stores";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { configureCustomSource, detectProtocol, testConnection, type ConnectionTest } from "../ipc/readiness";
import { Advanced, Banner, Button, ErrorNotice, SelectField, TextField } from "../ui";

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

export type Outcome = { tone: "success"; text: string } | { tone: "error"; error: unknown };

// What a passed check says: how many models it found, when the service lists them.
export function passedText(models: string[]): string {
  return models.length ? t("setup.provider.testPassed", { count: models.length }) : t("setup.provider.testPassedNoList");
}

// The key field of a source: never shown again once sent, and optional for a local one.
export function ApiKeyField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <TextField
      label={t("setup.provider.apiKey")}
      name="apiKey"
      type="password"
      autoComplete="new-password"
      spellCheck={false}
      hint={t("setup.provider.apiKeyHint")}
      value={value}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

// Where a check or a save says how it went, read out as it changes.
export function CheckOutcome({ testing, outcome }: { testing: boolean; outcome: Outcome | undefined }) {
  return (
    <div className="setup-form__outcome" aria-live="polite">
      {testing ? <Banner tone="info">{t("setup.provider.testing")}</Banner> : null}
      {outcome?.tone === "success" ? <Banner tone="success">{outcome.text}</Banner> : null}
      {outcome?.tone === "error" ? <ErrorNotice error={outcome.error} /> : null}
    </div>
  );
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
  // Whether the address was refused; worded when shown so it follows a language switch.
  const [urlRefused, setUrlRefused] = useState(false);
  const [outcome, setOutcome] = useState<Outcome | undefined>();
  // The models the last passed test found, offered as the model choice.
  const [found, setFound] = useState<string[]>([]);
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
    setUrlRefused(problem !== undefined);
    return problem === undefined;
  }

  async function test() {
    setOutcome(undefined);
    if (!checkUrl()) return;
    setBusy("test");
    try {
      const answer = await testConnection({ baseURL: baseURL.trim(), apiKey, presetId: kPreset, protocol, model: model.trim() });
      showTest(answer);
      // The check may have proven the saved route: readiness says so once asked again.
      void readiness.reload();
    } catch (reason) {
      setOutcome({ tone: "error", error: reason });
    } finally {
      setBusy("");
    }
  }

  function showTest(answer: ConnectionTest) {
    setFound(answer.models);
    if (!answer.success) {
      setOutcome({ tone: "error", error: answer });
      return;
    }
    if (model.trim() === "" && answer.models.length > 0) setModel(answer.models[0] ?? "");
    setOutcome({ tone: "success", text: passedText(answer.models) });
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
        text: t("setup.provider.saved", { name: backendText(answer.source.name), model: answer.source.model }),
      });
      onSaved?.();
    } catch (reason) {
      setOutcome({ tone: "error", error: reason });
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
        error={urlRefused ? baseUrlProblem(baseURL) : undefined}
        onChange={(event) => {
          setBaseURL(event.target.value);
          setUrlRefused(false);
          setFound([]);
        }}
        onBlur={(event) => void detect(event.target.value)}
      />
      <ApiKeyField
        value={apiKey}
        onChange={(value) => {
          setApiKey(value);
          setFound([]);
        }}
      />
      {found.length > 0 ? (
        <SelectField
          label={t("setup.provider.foundModels")}
          name="foundModel"
          hint={t("setup.provider.foundModelsHint")}
          value={found.includes(model.trim()) ? model.trim() : ""}
          choices={[
            ...(found.includes(model.trim()) ? [] : [{ value: "", label: "—" }]),
            ...found.map((id) => ({ value: id, label: id })),
          ]}
          onChange={(event) => {
            if (event.target.value) setModel(event.target.value);
          }}
        />
      ) : null}
      <TextField
        label={t("setup.provider.model")}
        name="model"
        autoComplete="off"
        spellCheck={false}
        hint={t("setup.provider.modelHint")}
        value={model}
        onChange={(event) => setModel(event.target.value)}
      />
      {/* Found from the address on its own, and named after it: set by hand only for a
          service that does not say what it speaks. */}
      <Advanced id="provider">
        <SelectField
          label={t("setup.provider.protocol")}
          name="protocol"
          value={protocol}
          hint={protocol === "" && detected ? t("setup.provider.detected", { protocol: (protocols as readonly string[]).includes(detected) ? t(`setup.provider.protocol.${detected}` as MessageKey) : detected }) : undefined}
          choices={protocols.map((value) => ({
            value,
            label: value === "" ? t("setup.provider.protocolAuto") : t(`setup.provider.protocol.${value}` as MessageKey),
          }))}
          onChange={(event) => {
            setProtocol(event.target.value);
            setFound([]);
          }}
        />
        <TextField
          label={t("setup.provider.name")}
          name="name"
          autoComplete="off"
          hint={t("setup.provider.nameHint")}
          value={name}
          onChange={(event) => setName(event.target.value)}
        />
      </Advanced>
      <div className="setup-form__actions">
        <Button onClick={() => void test()} busy={busy === "test"}>
          {t("setup.provider.test")}
        </Button>
        <Button type="submit" variant="primary" busy={busy === "save"}>
          {t("setup.provider.save")}
        </Button>
      </div>
      <CheckOutcome testing={busy === "test"} outcome={outcome} />
    </form>
  );
}
