import { useEffect, useRef, useState } from "react";
import { language, onLanguageChange } from "../i18n";

// A region that says a screen's latest message to screen readers. A message stays only
// in the language it was said in: after a switch the region is empty, so the page holds
// no words of the other language, and nothing said before is said again.
export function LiveMessage({ text, inline = false }: { text: string; inline?: boolean }) {
  const [current, setCurrent] = useState(language);
  useEffect(() => onLanguageChange(() => setCurrent(language())), []);
  const said = useRef({ text, in: current });
  if (said.current.text !== text) said.current = { text, in: current };
  const shown = said.current.in === current ? text : "";
  return inline ? (
    <span className="sr-only" role="status">
      {shown}
    </span>
  ) : (
    <div className="sr-only" aria-live="polite" role="status">
      {shown}
    </div>
  );
}
