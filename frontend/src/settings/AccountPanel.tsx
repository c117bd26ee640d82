import { useState, type FormEvent } from "react";
import { LiveValue, useLive } from "../app/live";
import { t } from "../i18n";
import { getAuthState, kAuthStateChanged, loginWithSms, logout, sendSmsCode, type AuthState } from "../ipc/system";
import { Banner, Button, errorText, StatusBadge, TextField } from "../ui";

const account = new LiveValue<AuthState>(getAuthState, { event: kAuthStateChanged });

export function pointsOf(state: AuthState): number | undefined {
  const points = state.points;
  if (typeof points === "number") return points;
  if (points && typeof points === "object") {
    for (const value of [points.balance, points.points, points.total]) if (typeof value === "number") return value;
  }
  return undefined;
}

function nameOf(state: AuthState): string {
  const user = state.session?.user;
  return user?.nickname || user?.name || user?.phone || user?.id || "";
}

// The cloud account: who is signed in and their points, SMS sign-in and sign-out.
export function AccountPanel() {
  const state = useLive(account);
  const auth = state.value;
  const [phone, setPhone] = useState("");
  const [code, setCode] = useState("");
  const [busy, setBusy] = useState("");
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();
  const [notice, setNotice] = useState("");

  async function run(key: string, action: () => Promise<unknown>, done?: string) {
    setBusy(key);
    setFailed(undefined);
    setNotice("");
    try {
      await action();
      if (done) setNotice(done);
      await account.reload();
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setBusy("");
    }
  }

  const points = auth ? pointsOf(auth) : undefined;
  return (
    <section className="setup-section" aria-labelledby="account-heading">
      <h2 id="account-heading">{t("system.account.title")}</h2>
      <p className="system-status" data-testid="account-status">
        {auth === undefined ? (
          state.error ? null : <StatusBadge tone="neutral">{t("system.loading")}</StatusBadge>
        ) : auth.loggedIn ? (
          <StatusBadge tone="ok">{t("system.account.signedIn", { name: nameOf(auth) })}</StatusBadge>
        ) : (
          <StatusBadge tone="neutral">{t("system.account.signedOut")}</StatusBadge>
        )}
      </p>
      {auth === undefined && state.error ? (
        <Banner tone="error" actions={<Button onClick={() => void account.reload()}>{t("ui.retry")}</Button>}>
          {errorText(state.error)}
        </Banner>
      ) : null}
      {auth?.loggedIn ? (
        <>
          <p className="setup-section__intro">
            {points === undefined ? t("system.account.noPoints") : t("system.account.points", { points })}
          </p>
          <Button busy={busy === "logout"} onClick={() => void run("logout", logout)}>
            {t("system.account.signOut")}
          </Button>
        </>
      ) : (
        <form
          className="setup-form"
          noValidate
          onSubmit={(event: FormEvent) => {
            event.preventDefault();
            void run("login", () => loginWithSms(phone.trim(), code.trim()));
          }}
        >
          <TextField label={t("system.account.phone")} type="tel" autoComplete="tel" value={phone}
            onChange={(event) => setPhone(event.target.value)} />
          <div className="setup-form__actions">
            <Button busy={busy === "sms"} disabled={phone.trim() === ""}
              onClick={() => void run("sms", () => sendSmsCode(phone.trim()), t("system.account.codeSent"))}>
              {t("system.account.sendCode")}
            </Button>
          </div>
          <TextField label={t("system.account.code")} inputMode="numeric" autoComplete="one-time-code" value={code}
            onChange={(event) => setCode(event.target.value)} />
          <div className="setup-form__actions">
            <Button type="submit" variant="primary" busy={busy === "login"} disabled={phone.trim() === "" || code.trim() === ""}>
              {t("system.account.signIn")}
            </Button>
          </div>
        </form>
      )}
      {auth?.lastError ? <Banner tone="warning">{errorText(auth.lastError)}</Banner> : null}
      {failed ? <Banner tone="error">{errorText(failed.reason)}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
    </section>
  );
}
