import { useState } from "react";
import { t } from "../i18n";
import type { HookName, HookTurnTools, ListenerStatus, TokenHook } from "../ipc/system";
import { Banner, Button, Checkbox, errorText, TextField } from "../ui";
import { copyAndTell } from "../ui/clipboard";
import { hookOf, hookToken, kTurnTools, saveHookTools } from "./listenerStore";

// One chat-platform hook: where it listens, whether it is on, the token its callers
// send (relay and WeChat), and what its turns may use beyond reading the workspace.
export function HookSection({ name, token, status }: { name: HookName; token: boolean; status: ListenerStatus }) {
  const { settings, enabled } = hookOf(name, status);
  // What the user just chose shows at once; the stored value takes over once saved.
  const [chosen, setChosen] = useState<HookTurnTools | undefined>();
  const tools = chosen ?? settings.turnTools ?? {};
  const [saving, setSaving] = useState(false);
  const [shown, setShown] = useState<string | undefined>();
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();

  async function setTool(tool: keyof HookTurnTools, on: boolean) {
    setFailed(undefined);
    const next = { ...tools, [tool]: on };
    setChosen(next);
    setSaving(true);
    try {
      await saveHookTools(name, settings, next);
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setChosen(undefined);
      setSaving(false);
    }
  }

  async function tokenAction(renew: boolean) {
    setFailed(undefined);
    try {
      setShown(await hookToken(name as TokenHook, renew));
    } catch (reason) {
      setFailed({ reason });
    }
  }

  const headingId = `listener-hook-${name}`;
  const hook = t(`system.listener.hook.${name}`);
  return (
    <section className="listener-hook" aria-labelledby={headingId}>
      <h4 id={headingId}>{hook}</h4>
      <p className="setup-section__intro">
        {enabled ? t("system.listener.hookOn", { address: settings.webhookUrl || settings.endpointPath || "" }) : t("system.listener.hookOff")}
      </p>
      {token ? (
        shown ? (
          <div className="setup-form">
            <TextField label={t("system.listener.hookToken", { hook })} value={shown} readOnly
              spellCheck={false} hint={t("system.listener.hookTokenHint")} onFocus={(event) => event.target.select()} />
            <div className="setup-form__actions">
              <Button onClick={() => void copyAndTell(shown)}>{t("system.listener.copy")}</Button>
              <Button onClick={() => void tokenAction(true)}>{t("system.listener.hookTokenRenew")}</Button>
              <Button onClick={() => setShown(undefined)}>{t("system.listener.hide")}</Button>
            </div>
          </div>
        ) : (
          <Button onClick={() => void tokenAction(false)}>{t("system.listener.hookTokenReveal", { hook })}</Button>
        )
      ) : null}
      <fieldset className="listener-hook__tools" disabled={saving}>
        <legend>{t("system.listener.hookTools")}</legend>
        {kTurnTools.map((tool) => (
          <Checkbox
            key={tool}
            label={t(`system.listener.tool.${tool}`)}
            checked={tools[tool] === true}
            disabled={saving}
            onChange={(checked) => void setTool(tool, checked)}
          />
        ))}
      </fieldset>
      {failed ? <Banner tone="error">{errorText(failed.reason)}</Banner> : null}
    </section>
  );
}
