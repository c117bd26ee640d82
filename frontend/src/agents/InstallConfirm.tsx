import { t } from "../i18n";
import { Banner, Button, Dialog, errorText } from "../ui";

// Something the user is about to bring in from outside, shown before anything is
// fetched: where it comes from and what it becomes.
export interface Pending {
  title: string;
  lines: [string, string][];
  warning: string;
  run: () => Promise<string>;
}

export interface Outcome {
  ok: boolean;
  text: string;
}

export function OutcomeBanner({ outcome }: { outcome: Outcome | undefined }) {
  if (!outcome) return null;
  return <Banner tone={outcome.ok ? "success" : "error"}>{outcome.text}</Banner>;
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
              (reason) => onDone({ ok: false, text: t("agents.install.failed", { reason: errorText(reason) }) }),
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
