import { t, type MessageKey } from "../i18n";
import { Button } from "../ui";
import { KnowledgeBaseIcon, NoteIcon, OutlineIcon, ScriptIcon, type Icon } from "../ui/icons";

const starters: { id: string; icon: Icon; label: MessageKey; text: MessageKey }[] = [
  { id: "note", icon: NoteIcon, label: "chat.starter.note", text: "chat.starter.note.text" },
  { id: "outline", icon: OutlineIcon, label: "chat.starter.outline", text: "chat.starter.outline.text" },
  { id: "script", icon: ScriptIcon, label: "chat.starter.script", text: "chat.starter.script.text" },
  { id: "knowledge", icon: KnowledgeBaseIcon, label: "chat.starter.knowledge", text: "chat.starter.knowledge.text" },
];

// A new chat's first screen: the creator's usual tasks, each one click from a filled-in
// message the user finishes and sends.
export function Starters({ onPick }: { onPick: (text: string) => void }) {
  return (
    <div className="starters">
      <h2 className="starters-title">{t("chat.starters.title")}</h2>
      <p className="starters-hint">{t("chat.starters.hint")}</p>
      <ul className="starters-list" aria-label={t("chat.starters.label")}>
        {starters.map(({ id, icon: Glyph, label, text }) => (
          <li key={id}>
            <Button className="starter" onClick={() => onPick(t(text))}>
              <Glyph aria-hidden="true" size={20} />
              <span>{t(label)}</span>
            </Button>
          </li>
        ))}
      </ul>
    </div>
  );
}
