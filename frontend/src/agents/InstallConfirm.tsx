import { t } from "../i18n";
import { Banner, Button, Dialog, ErrorNotice } from "../ui";

// Something the user is about to bring in from outside, shown before anything is
// fetched: where it comes from and what it becomes.
export interface Pending {
  title: string;
  lines: [string, string][];
  warning: string;
  run: () => Promise<string>;
}

// An install's end: what it installed, or why it failed, kept as it came so that it is
// worded when shown (in the page's language of that moment).
export type Outcome = { ok: true; text: string } | { ok: false; failure: unknown };

export function OutcomeBanner({ outcome }: { outcome: Outcome | undefined }) {
  if (!outcome) return null;
  if (outcome.ok) return <Banner tone="success">{outcome.text}</Banner>;
  // Said once that the install failed, then why in the page's words; what the back end or
  // git printed stays behind the details.
  return <ErrorNotice title={t("agents.install.failedTitle")} error={outcome.failure} />;
}

// What the panel's last button did: its failure or its notice.
export function ActionBanners({ error, notice }: { error: string; notice: string }) {
  return (
    <>
      {error ? <Banner tone="error">{error}</Banner> : null}
      {notice ? <Banner tone="success">{notice}</Banner> : null}
    </>
  );
}

export function Confirm({ pending, onClose, onDone }: { pending: Pending | undefined; onClose: () => void; onDone: (outcome: Outcome) => void }) {
  return (
    <Dialog open={pending !== undefined} title={pending?.title ?? ""} onClose={onClose}
      actions={
        <Button variant="primary" onClick={() => {
          const chosen = pending;
          onClose();
          if (chosen) {
            chosen.run().then(
              (text) => onDone({ ok: true, text }),
              (failure: unknown) => onDone({ ok: false, failure }),
            );
          }
        }}>
          {t("agents.install.confirm")}
        </Button>
      }>
      <dl className="agents-preview">
        {(pending?.lines ?? []).map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>
              <code>{value}</code>
            </dd>
          </div>
        ))}
      </dl>
      <p>{pending?.warning}</p>
    </Dialog>
  );
}
