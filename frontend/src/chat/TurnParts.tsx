import { useId, useState } from "react";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import type { Approval, ThinkingBlock, ToolCard } from "./turn";

function Disclosure({
  label,
  open,
  onToggle,
  children,
  className,
}: {
  label: string;
  open: boolean;
  onToggle: () => void;
  children: React.ReactNode;
  className?: string;
}) {
  const id = useId();
  return (
    <div className={className}>
      <button type="button" className="disclosure" aria-expanded={open} aria-controls={id} onClick={onToggle}>
        <span aria-hidden="true">{open ? "▾" : "▸"}</span> {label}
      </button>
      <div id={id} hidden={!open}>
        {open ? children : null}
      </div>
    </div>
  );
}

export function ThinkingView({ block }: { block: ThinkingBlock }) {
  // Open while the model thinks, folded once it has finished; the user may flip it either way.
  const [override, setOverride] = useState<boolean | null>(null);
  const open = override ?? !block.finished;
  return (
    <Disclosure
      className="thinking"
      label={block.finished ? t("chat.thinking.done") : t("chat.thinking.running")}
      open={open}
      onToggle={() => setOverride(!open)}
    >
      <pre className="thinking-text">{block.text}</pre>
    </Disclosure>
  );
}

const statusKey: Record<ToolCard["status"], MessageKey> = {
  running: "chat.tool.running",
  done: "chat.tool.done",
  failed: "chat.tool.failed",
  "waiting-approval": "chat.tool.waiting",
  denied: "chat.tool.denied",
  lapsed: "chat.tool.lapsed",
};

function inputText(input: unknown): string {
  if (input === undefined || input === null) return "";
  if (typeof input === "string") return input;
  try {
    return JSON.stringify(input, null, 2);
  } catch {
    return String(input);
  }
}

export function ToolCardView({ card, children }: { card: ToolCard; children?: React.ReactNode }) {
  const [showOutput, setShowOutput] = useState(false);
  const [showInput, setShowInput] = useState(false);
  const titleId = useId();
  const input = inputText(card.input);
  return (
    <article className={`tool-card tool-${card.status}`} aria-labelledby={titleId} data-call-id={card.callId}>
      <header>
        <span id={titleId} className="tool-name">
          {t("chat.tool.label", { name: card.name || "tool" })}
        </span>
        <span className="badge" data-status={card.status} role="status">
          {t(statusKey[card.status])}
        </span>
      </header>
      {card.description ? <p className="tool-description">{backendText(card.description)}</p> : null}
      {input ? (
        <Disclosure label={t("chat.tool.input")} open={showInput} onToggle={() => setShowInput(!showInput)}>
          <pre>{input}</pre>
        </Disclosure>
      ) : null}
      {card.status === "running" && card.progress ? (
        <pre className="tool-progress" aria-label={t("chat.tool.progress")}>
          {card.progress.slice(-2000)}
        </pre>
      ) : null}
      {card.status === "denied" ? (
        <p className="tool-note">{t("chat.tool.deniedNote", { note: card.note || t("chat.approval.deniedByYou") })}</p>
      ) : null}
      {card.status === "lapsed" ? <p className="tool-note">{t("chat.tool.lapsedNote")}</p> : null}
      {children}
      {card.output ? (
        <Disclosure label={t("chat.tool.output")} open={showOutput} onToggle={() => setShowOutput(!showOutput)}>
          <pre className="tool-output">{card.output}</pre>
        </Disclosure>
      ) : null}
    </article>
  );
}

const scopeKey: Record<string, MessageKey> = {
  once: "chat.approval.scope.once",
  session: "chat.approval.scope.session",
  always: "chat.approval.scope.always",
};

export function ApprovalPrompt({
  approval,
  onApprove,
  onDeny,
}: {
  approval: Approval;
  onApprove: (scope: string) => void;
  onDeny: () => void;
}) {
  const titleId = useId();
  const [scope, setScope] = useState(approval.scopes[0] ?? "once");
  const busy = approval.state === "answering";
  const kindKey: MessageKey =
    approval.kind === "cli" ? "chat.approval.cli" : approval.kind === "mcp" ? "chat.approval.mcp" : "chat.approval.tool";
  return (
    <section className={`approval approval-${approval.state}`} role="group" aria-labelledby={titleId}>
      <h3 id={titleId}>
        {t(kindKey)}: {approval.title}
      </h3>
      {approval.description ? <p>{approval.description}</p> : null}
      {approval.detail ? <pre className="approval-detail">{approval.detail}</pre> : null}
      {approval.state === "pending" || approval.state === "answering" ? (
        <div className="approval-actions">
          {approval.kind === "cli" && approval.scopes.length > 1 ? (
            <label>
              {t("chat.approval.scope")}{" "}
              <select value={scope} onChange={(event) => setScope(event.target.value)} disabled={busy}>
                {approval.scopes.map((name) => (
                  <option key={name} value={name}>
                    {scopeKey[name] ? t(scopeKey[name]) : name}
                  </option>
                ))}
              </select>
            </label>
          ) : null}
          <button type="button" className="primary" disabled={busy} onClick={() => onApprove(scope)}>
            {t("chat.approval.approve")}
          </button>
          <button type="button" disabled={busy} onClick={onDeny}>
            {t("chat.approval.deny")}
          </button>
        </div>
      ) : (
        <p className="approval-result" role="status">
          {approval.state === "approved" ? t("chat.approval.approved") : t("chat.approval.denied")}
        </p>
      )}
      {approval.error ? (
        <p className="error" role="alert">
          {approval.error}
        </p>
      ) : null}
    </section>
  );
}
