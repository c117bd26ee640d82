import { navigate, type Area } from "./routes";

// The keys for the commands every screen shares. Ctrl stands for Cmd on a Mac.
export const kAreaKeys: Record<Area, string> = {
  home: "1",
  chat: "2",
  knowledge: "3",
  manuscripts: "4",
  media: "5",
  kestrix: "6",
  agents: "7",
  settings: "8",
};

// A new conversation: the chat screen opens with an empty composer, whatever was open.
export function startNewChat(): void {
  navigate("chat", { new: String(Date.now()) });
}

// The chat screen with the caret in its search over the conversations.
export function searchChats(): void {
  navigate("chat");
  const deadline = Date.now() + 5000;
  const attempt = () => {
    const field = document.querySelector<HTMLInputElement>(".chat-sidebar input[type=search]");
    if (field) return field.focus();
    if (Date.now() < deadline) requestAnimationFrame(attempt);
  };
  requestAnimationFrame(attempt);
}

export type Shortcut = "menu" | "sheet" | "newChat" | "search" | Area;

// Which shared command a key press asks for, if any. A press while an input method is
// composing text belongs to the text.
export function shortcutOf(event: KeyboardEvent): Shortcut | undefined {
  if (event.isComposing || !(event.ctrlKey || event.metaKey) || event.altKey) return undefined;
  const key = event.key.toLowerCase();
  if (key === "k" && !event.shiftKey) return "menu";
  if (key === "/" || key === "?") return "sheet";
  if (key === "n" && !event.shiftKey) return "newChat";
  if (key === "f" && event.shiftKey) return "search";
  if (event.shiftKey) return undefined;
  const area = (Object.keys(kAreaKeys) as Area[]).find((name) => kAreaKeys[name] === event.key);
  return area;
}
