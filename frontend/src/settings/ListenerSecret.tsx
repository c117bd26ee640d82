import { useState } from "react";
import { t } from "../i18n";
import { Button, TextField } from "../ui";
import { copyAndTell } from "../ui/clipboard";
import { readSecret } from "./listenerStore";

// The secret the browser extension must send: read only when the user asks to see it,
// and gone again when hidden.
export function ListenerSecret({ attempt }: { attempt: (action: () => Promise<void>) => Promise<void> }) {
  const [secret, setSecret] = useState<{ secret: string; path: string } | undefined>();
  const reveal = () => attempt(async () => setSecret(await readSecret()));
  return (
    <>
      <h3>{t("system.listener.secretTitle")}</h3>
      <p className="setup-section__intro">{t("system.listener.secretIntro")}</p>
      {secret ? (
        <div className="setup-form">
          <TextField label={t("system.listener.secret")} value={secret.secret} readOnly spellCheck={false}
            hint={t("system.listener.secretFile", { path: secret.path })} onFocus={(event) => event.target.select()} />
          <div className="setup-form__actions">
            <Button onClick={() => void copyAndTell(secret.secret)}>{t("system.listener.copy")}</Button>
            <Button onClick={() => setSecret(undefined)}>{t("system.listener.hide")}</Button>
          </div>
        </div>
      ) : (
        <Button onClick={() => void reveal()}>{t("system.listener.reveal")}</Button>
      )}
    </>
  );
}
