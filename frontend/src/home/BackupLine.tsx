import { useEffect, useState } from "react";
import { useLive } from "../app/live";
import { navigate } from "../app/routes";
import { t } from "../i18n";
import { when } from "../i18n/format";
import { Banner, Button } from "../ui";
import { kWeekMs } from "../settings/backupShown";
import { backupSettings, backupStatus } from "../settings/backupStore";

const kDayMs = 24 * 3600 * 1000;
const openPanel = () => navigate("settings", { group: "backup" });

// One line on the home screen: when the last good backup was, or a warning (one click to
// the backup panel) when there is no target or no good backup for a week.
export function BackupLine() {
  const settings = useLive(backupSettings).value;
  const status = useLive(backupStatus).value;
  // "A week ago" moves on while the home screen stays open.
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60 * 60 * 1000);
    return () => clearInterval(timer);
  }, []);
  if (!settings || !status) return null;
  const success = status.lastSuccess;
  if (status.state === "running") {
    return <p className="home__backup" data-testid="home-backup">{t("home.backup.running")}</p>;
  }
  if (!settings.target || !success || now - success.at > kWeekMs) {
    const text = !settings.target
      ? t("home.backup.noTarget")
      : !success
        ? t("home.backup.never")
        : t("home.backup.stale", { count: Math.floor((now - success.at) / kDayMs), when: when(success.at) });
    return (
      <div className="home__backup" data-testid="home-backup">
        <Banner tone="warning" actions={<Button onClick={openPanel}>{t(settings.target ? "home.backup.open" : "home.backup.setUp")}</Button>}>
          {text}
        </Banner>
      </div>
    );
  }
  return (
    <p className="home__backup" data-testid="home-backup">
      <Button variant="ghost" onClick={openPanel}>{t("home.backup.last", { when: when(success.at) })}</Button>
    </p>
  );
}
