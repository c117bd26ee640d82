import type { chatFind as reference } from "../zh-CN/chatFind";

export const chatFind: Record<keyof typeof reference, string> = {
  "chat.find.label": "Find in chat",
  "chat.find.placeholder": "Find in chat",
  "chat.find.previous": "Previous (Shift+Enter)",
  "chat.find.next": "Next (Enter)",
  "chat.find.close": "Close find (Esc)",
  "chat.find.count": "{current} / {total}",
  "chat.find.none": "No results",
  "chat.content.heading": "In chat text",
  "chat.content.searching": "Searching chat text…",
  "chat.content.none": "Not found in chat text",
  "chat.content.bounded": "Searched the {count} most recent chats only",
  "chat.content.matches": "{count, plural, one {# message} other {# messages}}",
  "chat.content.failed": "Some chats could not be read: {reason}",
  "chat.pin.pin": "Pin",
  "chat.pin.unpin": "Unpin",
  "chat.pin.failed": "Could not save the pin: {reason}",
  "shell.commands.stop": "Stop the answer",
  "shell.shortcuts.find": "Find in the open chat",
  "shell.shortcuts.stop": "Stop the answer being written (in the message box)",
};
