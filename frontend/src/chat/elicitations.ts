// What MCP servers ask the user during a call, as the page keeps it: the asks still
// waiting (told by the back end's events, and read again when the page opens), the form
// each one is drawn as, and the user's answer, checked here before it is sent (the back
// end checks it again). Only the user answers: the channel is refused to the agent.
import { Store } from "../app/live";
import {
  answerElicitation,
  pendingElicitations,
  type ElicitationAction,
  type ElicitationAsk,
  type ElicitationFieldSchema,
} from "../ipc/agents";
import { events } from "../ipc/events";
import { t } from "../i18n";

export type { ElicitationAction, ElicitationAsk };

type JsonValue = unknown;

// How long the form still waits, as m:ss (h:mm:ss past an hour); "0:00" once past.
export function timeLeftText(expiresAt: number, now: number): string {
  const seconds = Math.max(0, Math.ceil((expiresAt - now) / 1000));
  const two = (value: number) => String(value).padStart(2, "0");
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds % 60)}` : `${minutes}:${two(seconds % 60)}`;
}

export type FieldSchema = ElicitationFieldSchema;

export type FieldKind = "text" | "number" | "integer" | "boolean" | "choice" | "choices";
export interface FieldOption {
  value: JsonValue;
  label: string;
}
export interface FormField {
  name: string;
  label: string;
  hint: string | undefined;
  kind: FieldKind;
  required: boolean;
  // The field asks for a password, a key or a token: it is masked and the form warns.
  secret: boolean;
  schema: FieldSchema;
  options: FieldOption[];
}

// What a field that asks for a secret is called (its name or title).
const kSecretWords = /pass[\s_-]?(word|phrase|code)|secret|token|api[\s_-]?key|private[\s_-]?key|access[\s_-]?key|credential|密码|密钥|口令|令牌/i;

function asksForSecret(name: string, schema: FieldSchema): boolean {
  if (schema.type !== undefined && schema.type !== "string") return false;
  return schema.writeOnly === true || schema.format === "password" || kSecretWords.test(name) || kSecretWords.test(schema.title ?? "");
}

// The property names in the server's order; any it did not list after them.
function fieldNames(ask: ElicitationAsk): string[] {
  const properties = ask.requestedSchema.properties ?? {};
  const listed = (ask.fieldOrder ?? []).filter((name, at, all) => Object.hasOwn(properties, name) && all.indexOf(name) === at);
  return [...listed, ...Object.keys(properties).filter((name) => !listed.includes(name))];
}

// The values a choice field offers, with the labels the server gave them.
function optionsOf(schema: FieldSchema | undefined): FieldOption[] | undefined {
  if (!schema) return undefined;
  if (Array.isArray(schema.enum)) {
    return schema.enum.map((value, i) => ({ value, label: schema.enumNames?.[i] ?? String(value) }));
  }
  const entries = schema.oneOf ?? schema.anyOf;
  return entries?.map((entry) => ({ value: entry.const, label: entry.title ?? String(entry.const) }));
}

export function formFields(ask: ElicitationAsk): FormField[] {
  const required = new Set(ask.requestedSchema.required ?? []);
  const properties = ask.requestedSchema.properties ?? {};
  return fieldNames(ask).map((name) => {
    const schema = properties[name]!;
    const multiple = schema.type === "array" ? optionsOf(schema.items) : undefined;
    const single = optionsOf(schema);
    const kind: FieldKind = multiple
      ? "choices"
      : single
        ? "choice"
        : schema.type === "number" || schema.type === "integer" || schema.type === "boolean"
          ? schema.type
          : "text";
    return {
      name,
      label: schema.title ?? name,
      hint: schema.description,
      kind,
      required: required.has(name),
      secret: kind === "text" && asksForSecret(name, schema),
      schema,
      options: multiple ?? single ?? [],
    };
  });
}

// What the user typed or chose, per field: text fields and numbers as typed, the rest
// as their values.
export type FormValues = Record<string, JsonValue>;

export function startingValues(ask: ElicitationAsk): FormValues {
  const values: FormValues = {};
  for (const field of formFields(ask)) {
    const given = ask.content[field.name];
    if (field.kind === "number" || field.kind === "integer") values[field.name] = given === undefined ? "" : String(given);
    else if (field.kind === "boolean") values[field.name] = given === true;
    else if (field.kind === "choices") values[field.name] = Array.isArray(given) ? given : [];
    else if (field.kind === "choice") values[field.name] = given;
    else values[field.name] = typeof given === "string" ? given : "";
  }
  return values;
}

const kFormats: Record<string, RegExp> = {
  email: /^[^@\s]+@[^@\s]+\.[^@\s]+$/,
  uri: /^[A-Za-z][A-Za-z0-9+.-]*:\S+$/,
  date: /^\d{4}-\d{2}-\d{2}$/,
};

// The content to send, or the problem of each field the user must mend.
export function checkedContent(
  fields: FormField[],
  values: FormValues,
): { content: Record<string, JsonValue> } | { problems: Record<string, string> } {
  const content: Record<string, JsonValue> = {};
  const problems: Record<string, string> = {};
  for (const field of fields) {
    const value = values[field.name];
    const { schema } = field;
    if (field.kind === "boolean") {
      content[field.name] = value === true;
    } else if (field.kind === "choices") {
      const chosen = Array.isArray(value) ? value : [];
      if (schema.minItems !== undefined && chosen.length < schema.minItems) problems[field.name] = t("chat.elicitation.atLeast", { count: schema.minItems });
      else if (schema.maxItems !== undefined && chosen.length > schema.maxItems) problems[field.name] = t("chat.elicitation.atMost", { count: schema.maxItems });
      else if (chosen.length > 0 || field.required) content[field.name] = chosen;
    } else if (field.kind === "choice") {
      if (value === undefined || value === "") {
        if (field.required) problems[field.name] = t("chat.elicitation.required");
      } else content[field.name] = value;
    } else if (field.kind === "number" || field.kind === "integer") {
      const text = String(value ?? "").trim();
      if (text === "") {
        if (field.required) problems[field.name] = t("chat.elicitation.required");
        continue;
      }
      const number = Number(text);
      if (!Number.isFinite(number) || (field.kind === "integer" && !Number.isInteger(number))) problems[field.name] = t(field.kind === "integer" ? "chat.elicitation.integer" : "chat.elicitation.number");
      else if (schema.minimum !== undefined && number < schema.minimum) problems[field.name] = t("chat.elicitation.min", { limit: schema.minimum });
      else if (schema.maximum !== undefined && number > schema.maximum) problems[field.name] = t("chat.elicitation.max", { limit: schema.maximum });
      else content[field.name] = number;
    } else {
      const text = typeof value === "string" ? value : "";
      const length = [...text].length;
      if (text === "") {
        if (field.required) problems[field.name] = t("chat.elicitation.required");
      } else if (schema.minLength !== undefined && length < schema.minLength) problems[field.name] = t("chat.elicitation.minLength", { count: schema.minLength });
      else if (schema.maxLength !== undefined && length > schema.maxLength) problems[field.name] = t("chat.elicitation.maxLength", { count: schema.maxLength });
      else if (schema.format && kFormats[schema.format] && !kFormats[schema.format]!.test(text)) problems[field.name] = t("chat.elicitation.format");
      else content[field.name] = text;
    }
  }
  return Object.keys(problems).length > 0 ? { problems } : { content };
}


// An answer the user gave, told to whoever shows the call that asked.
export interface ElicitationAnswered {
  serverId: string;
  action: ElicitationAction;
}

interface ElicitationState {
  asks: ElicitationAsk[];
  answering: string | null;
  // The back end's refusal of the last answer, shown on the form; kept as it came so the
  // form words it in the page's language when shown.
  error: { reason: unknown } | null;
}

class Elicitations extends Store<ElicitationState> {
  private users = 0;
  private offs: (() => void)[] = [];
  private answeredListeners = new Set<(answered: ElicitationAnswered) => void>();

  // Called after each answer the back end took.
  onAnswered = (listener: (answered: ElicitationAnswered) => void): (() => void) => {
    this.answeredListeners.add(listener);
    return () => this.answeredListeners.delete(listener);
  };

  constructor() {
    super({ asks: [], answering: null, error: null });
  }

  attach = (): (() => void) => {
    this.users += 1;
    if (this.users === 1) {
      this.offs.push(
        events.on("mcp:elicitation-required", (payload) => {
          const ask = (payload as { elicitation?: ElicitationAsk }).elicitation;
          if (ask?.id && !this.state.asks.some((known) => known.id === ask.id)) this.set({ ...this.state, asks: [...this.state.asks, ask] });
        }),
        events.on("mcp:elicitation-ended", (payload) => this.drop((payload as { id?: string }).id)),
      );
      // Asks made before this page listened are read once.
      void pendingElicitations().then(
        (listed) => {
          const known = new Set(this.state.asks.map((ask) => ask.id));
          const more = listed.filter((ask) => !known.has(ask.id));
          if (more.length > 0) this.set({ ...this.state, asks: [...more, ...this.state.asks] });
        },
        () => undefined,
      );
    }
    return () => {
      this.users -= 1;
      if (this.users === 0) for (const off of this.offs.splice(0)) off();
    };
  };

  answer = async (ask: ElicitationAsk, action: ElicitationAction, content?: Record<string, JsonValue>): Promise<void> => {
    this.set({ ...this.state, answering: ask.id, error: null });
    try {
      await answerElicitation(ask.id, action, content);
      this.drop(ask.id);
      for (const listener of this.answeredListeners) listener({ serverId: ask.serverId, action });
    } catch (error) {
      this.set({ ...this.state, answering: null, error: { reason: error } });
    }
  };

  private drop(id: string | undefined): void {
    if (!id || !this.state.asks.some((ask) => ask.id === id)) return;
    const answering = this.state.answering === id ? null : this.state.answering;
    this.set({ asks: this.state.asks.filter((ask) => ask.id !== id), answering, error: answering === null ? null : this.state.error });
  }
}

export const elicitations = new Elicitations();
