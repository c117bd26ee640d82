import { useEffect, useState } from "react";
import { t } from "../i18n";
import { getVersion } from "../ipc/app";
import { events } from "../ipc/events";
import { checkForUpdate, kUpdateAvailable, openReleasePage, type UpdateCheck } from "../ipc/system";
import { Banner, Button, errorText } from "../ui";

function releaseUrl(check: UpdateCheck): string {
  const url = check.releaseUrl ?? check.url ?? "";
  return /^https:\/\//.test(url) ? url : "";
}

// The version and the update check. A check that could not reach the update service is
// said in its own words; it is not an error of the user's.
export function AboutPanel() {
  const [version, setVersion] = useState("");
  const [check, setCheck] = useState<UpdateCheck | undefined>();
  const [busy, setBusy] = useState(false);
  // The failure is kept, not its words, so its notice follows a language switch.
  const [failed, setFailed] = useState<{ reason: unknown }>();

  useEffect(() => {
    getVersion().then(setVersion, () => setVersion(""));
    return events.on(kUpdateAvailable, (payload) => setCheck({ ...(payload as UpdateCheck), hasUpdate: true }));
  }, []);

  async function run() {
    setBusy(true);
    setFailed(undefined);
    try {
      setCheck(await checkForUpdate(true));
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setBusy(false);
    }
  }

  const url = check ? releaseUrl(check) : "";
  return (
    <section className="setup-section" aria-labelledby="about-heading">
      <h2 id="about-heading">{t("system.about.title")}</h2>
      <p className="setup-section__intro">{t("system.about.version", { version: version || "—" })}</p>
      <div className="setup-form__actions">
        <Button busy={busy} onClick={() => void run()}>
          {t("system.about.check")}
        </Button>
      </div>
      {failed ? <Banner tone="error">{errorText(failed.reason)}</Banner> : null}
      {check ? (
        check.hasUpdate ? (
          <Banner
            tone="info"
            actions={url ? <Button onClick={() => void openReleasePage(url)}>{t("system.about.open")}</Button> : undefined}
          >
            {t("system.about.available", { version: check.latestVersion ?? "" })}
          </Banner>
        ) : check.success === false ? (
          <Banner tone="warning">{t("system.about.failed", { reason: errorText(check.message ?? "") })}</Banner>
        ) : (
          <Banner tone="success">{t("system.about.current")}</Banner>
        )
      ) : null}
    </section>
  );
}
