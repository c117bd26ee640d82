import { useState } from "react";
import { t, type MessageKey } from "../i18n";
import { Banner, Button } from "../ui";

export interface Notice {
  name: string;
  version: string;
  license: string;
  inside: string;
  homepage: string;
  text: string;
}

// Written beside the bundle when it is built; loaded only when asked for, so the page's
// start does not carry 150 KB of licence texts.
const kNoticesModule = "/third-party-notices.js";

export async function loadNotices(): Promise<Notice[]> {
  const module = (await import(/* @vite-ignore */ kNoticesModule)) as { default: Notice[] };
  return module.default;
}

function insideKey(inside: string): MessageKey {
  return inside === "bundle" ? "system.about.notices.inside.bundle" : "system.about.notices.inside.header";
}

// The software by others the program carries, each with its licence and notice.
export function NoticesPanel({ load = loadNotices }: { load?: () => Promise<Notice[]> }) {
  const [notices, setNotices] = useState<Notice[]>();
  const [open, setOpen] = useState(false);
  const [failed, setFailed] = useState(false);

  async function toggle() {
    if (open) {
      setOpen(false);
      return;
    }
    setOpen(true);
    if (notices) return;
    try {
      setNotices(await load());
      setFailed(false);
    } catch {
      setFailed(true);
    }
  }

  return (
    <section className="setup-section" aria-labelledby="notices-heading">
      <h2 id="notices-heading">{t("system.about.notices.title")}</h2>
      <p className="setup-section__intro">{t("system.about.notices.intro")}</p>
      <p className="setup-section__intro">{t("system.about.notices.own")}</p>
      <div className="setup-form__actions">
        <Button aria-expanded={open} aria-controls="notices-list" onClick={() => void toggle()}>
          {open ? t("system.about.notices.hide") : t("system.about.notices.show")}
        </Button>
      </div>
      {open && failed ? <Banner tone="warning">{t("system.about.notices.failed")}</Banner> : null}
      {open && notices ? (
        <ul id="notices-list" className="notices" aria-label={t("system.about.notices.title")}>
          {notices.map((notice) => (
            <li key={`${notice.name}@${notice.version}`} className="notices__item">
              <details>
                <summary>
                  <span className="notices__name">{[notice.name, notice.version].filter(Boolean).join(" ")}</span>{" "}
                  <span className="notices__licence">{notice.license}</span>{" "}
                  <span className="notices__inside">{t(insideKey(notice.inside))}</span>
                </summary>
                <pre className="notices__text">{notice.text}</pre>
              </details>
            </li>
          ))}
        </ul>
      ) : null}
    </section>
  );
}
