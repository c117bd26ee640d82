import { useState, type FormEvent } from "react";
import { t, type MessageKey } from "../i18n";
import type { Memory } from "../ipc/agents";
import { Banner, Button, SelectField, TextAreaField, TextField, useDraft, useDrafts, useSubmit } from "../ui";
import type { MemoryInput } from "./memoryStore";

const types: { value: string; label: MessageKey }[] = [
  { value: "general", label: "agents.memory.type.general" },
  { value: "preference", label: "agents.memory.type.preference" },
  { value: "fact", label: "agents.memory.type.fact" },
  { value: "style", label: "agents.memory.type.style" },
];

export function tagsOf(text: string): string[] {
  return [...new Set(text.split(/[,，]/).map((tag) => tag.trim()).filter(Boolean))];
}

export function typeLabel(type: string): string {
  const known = types.find((item) => item.value === type);
  return known ? t(known.label) : type;
}

export function MemoryForm({
  initial,
  submitLabel,
  onSubmit,
  onCancel,
}: {
  initial?: Memory;
  submitLabel: string;
  onSubmit: (memory: MemoryInput) => Promise<void>;
  onCancel?: () => void;
}) {
  // What is typed is kept outside the form, by the memory it belongs to: a new memory
  // stays while the user looks at another screen, and an edit survives its row being
  // scrolled out of the virtualised list and drawn again, so Save saves what was typed.
  const blank = { content: "", type: "general", tags: "" };
  const draftKey = initial ? `agents.memory.edit.${initial.id}` : "agents.memory.new";
  const shown = initial ? { content: initial.content, type: initial.type, tags: initial.tags.join(", ") } : blank;
  const [form, setForm] = useDraft(draftKey, shown);
  const drafts = useDrafts();
  const { content, type, tags } = form;
  // A memory without words is refused at its field, which says why and takes the focus.
  const [contentMissing, setContentMissing] = useState(false);
  const setContent = (next: string) => {
    setContentMissing(false);
    setForm({ ...form, content: next });
  };
  const setType = (next: string) => setForm({ ...form, type: next });
  const setTags = (next: string) => setForm({ ...form, tags: next });
  const { busy, error, run } = useSubmit();
  const id = initial ? `memory-edit-${initial.id}` : "memory-new";

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (content.trim() === "") {
      setContentMissing(true);
      document.getElementById(`${id}-content`)?.focus();
      return;
    }
    await run(async () => {
      await onSubmit({ content: content.trim(), type, tags: tagsOf(tags) });
      if (initial) drafts.drop(draftKey);
      else setForm({ ...form, content: "", tags: "" });
    });
  }

  return (
    <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
      <TextAreaField id={`${id}-content`} label={t("agents.memory.content")} rows={3} value={content}
        error={contentMissing ? t("agents.memory.contentRequired") : undefined}
        onChange={(event) => setContent(event.target.value)} />
      <div className="agents-row">
        <SelectField label={t("agents.memory.type")} value={type}
          choices={[
            ...types.map((item) => ({ value: item.value, label: t(item.label) })),
            // A kind the agent gave that the list does not name stays choosable.
            ...(types.some((item) => item.value === type) ? [] : [{ value: type, label: type }]),
          ]}
          onChange={(event) => setType(event.target.value)} />
        <TextField label={t("agents.memory.tags")} value={tags} hint={t("agents.memory.tagsHint")}
          onChange={(event) => setTags(event.target.value)} />
      </div>
      {error ? <Banner tone="error">{error}</Banner> : null}
      <div className="setup-form__actions">
        <Button type="submit" variant="primary" busy={busy}>
          {submitLabel}
        </Button>
        {onCancel ? <Button onClick={() => { drafts.drop(draftKey); onCancel(); }}>{t("agents.cancel")}</Button> : null}
      </div>
    </form>
  );
}
