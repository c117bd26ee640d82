import { diffLines } from "diff";
import { useMemo } from "react";
import { t } from "../i18n";
import type { WriteProposal } from "../ipc/manuscripts";
import { Button } from "../ui";

interface DiffLine {
  kind: "added" | "removed" | "same";
  text: string;
}

// Unchanged stretches longer than this show their first and last lines only.
const kContext = 3;

export function proposalLines(before: string, after: string): DiffLine[] {
  const out: DiffLine[] = [];
  for (const part of diffLines(before, after)) {
    const lines = part.value.replace(/\n$/, "").split("\n");
    const kind = part.added ? "added" : part.removed ? "removed" : "same";
    if (kind === "same" && lines.length > kContext * 2 + 1) {
      for (const text of lines.slice(0, kContext)) out.push({ kind, text });
      out.push({ kind, text: "…" });
      for (const text of lines.slice(-kContext)) out.push({ kind, text });
    } else {
      for (const text of lines) out.push({ kind, text });
    }
  }
  return out;
}

// The agent's proposed text against what the manuscript holds now, to take or leave.
// Both texts are shown as text only: whatever the model wrote is never markup here.
export function ProposalView({
  proposal,
  current,
  dirty,
  busy,
  onAccept,
  onReject,
}: {
  proposal: WriteProposal;
  current: string;
  dirty: boolean;
  busy: boolean;
  onAccept: () => void;
  onReject: () => void;
}) {
  const lines = useMemo(() => proposalLines(current, proposal.proposedContent), [current, proposal.proposedContent]);
  const added = lines.filter((line) => line.kind === "added").length;
  const removed = lines.filter((line) => line.kind === "removed").length;
  return (
    <section className="ms-proposal" aria-labelledby="ms-proposal-title">
      <header className="ms-proposal__head">
        <h3 id="ms-proposal-title">{t("manuscripts.proposal.title")}</h3>
        <span className="ms-muted">{t("manuscripts.proposal.summary", { added, removed })}</span>
        <div className="ms-proposal__actions">
          <Button variant="primary" busy={busy} onClick={onAccept}>
            {t("manuscripts.proposal.accept")}
          </Button>
          <Button disabled={busy} onClick={onReject}>
            {t("manuscripts.proposal.reject")}
          </Button>
        </div>
      </header>
      {dirty ? <p className="ms-warning">{t("manuscripts.proposal.overwritesUnsaved")}</p> : null}
      <pre className="ms-diff" aria-label={t("manuscripts.proposal.diff")} tabIndex={0}>
        {lines.map((line, index) => (
          <div key={index} className={`ms-diff__line ms-diff__line--${line.kind}`}>
            <span className="ms-diff__mark" aria-hidden="true">
              {line.kind === "added" ? "+" : line.kind === "removed" ? "−" : " "}
            </span>
            <span className="sr-only">
              {line.kind === "added" ? t("manuscripts.proposal.added") : line.kind === "removed" ? t("manuscripts.proposal.removed") : ""}
            </span>
            {line.text}
          </div>
        ))}
      </pre>
    </section>
  );
}
