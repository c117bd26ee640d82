// How long the back end still waits for the user's answer to a server's form, counted
// down once a second, so a user who takes their time knows how much they have.
import { useEffect, useState } from "react";
import { t } from "../i18n";
import { timeLeftText, type ElicitationAsk } from "./elicitations";

export function ElicitationTimeLeft({ ask }: { ask: ElicitationAsk }) {
  const [now, setNow] = useState(() => Date.now());
  const expiresAt = ask.expiresAt;
  useEffect(() => {
    if (expiresAt === undefined) return undefined;
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [expiresAt]);
  if (expiresAt === undefined) return null;
  return <p className="elicitation-form__time ui-field__hint">{t("chat.elicitation.timeLeft", { time: timeLeftText(expiresAt, now) })}</p>;
}
