import { useRef, useState, type FormEvent } from "react";
import { t } from "../i18n";
import { backendText, memberName, riskLevel } from "../i18n/backendText";
import type { ReviewDecision, ReviewDocket } from "../ipc/agents";
import { Banner, Button, SelectField, TextField } from "../ui";
import type { TeamView } from "./teams";
import { teams } from "./teamsStore";
import { Status } from "./TeamTasks";
import { useAction } from "./useAction";

export function Mailbox({ view, earlier }: { view: TeamView; earlier: boolean }) {
  const [text, setText] = useState("");
  const [to, setTo] = useState("");
  const { busy, error, run } = useAction();
  // The text stays in the box until the back end took it, so a second submit before the
  // screen shows the send under way (a double click) would send it again: the ref stops it
  // at once, the busy button from the next render on.
  const sending = useRef(false);
  async function submit(event: FormEvent) {
    event.preventDefault();
    if (!text.trim() || sending.current) return;
    sending.current = true;
    try {
      await run("send", async () => {
        await teams.send(text.trim(), to);
        setText("");
      });
    } finally {
      sending.current = false;
    }
  }
  const nameOf = (memberId: string | null) => {
    const member = view.members.find((item) => item.id === memberId);
    return member ? memberName(member) : undefined;
  };
  return (
    <div>
      <h3>{t("agents.teams.mailbox")}</h3>
      {view.messages.length === 0 ? <p className="setup-section__intro">{t("agents.teams.noMessages")}</p> : null}
      {earlier ? (
        <Button size="small" busy={busy === "earlier"} onClick={() => void run("earlier", () => teams.showEarlierMessages())}>
          {t("agents.teams.earlierMessages")}
        </Button>
      ) : null}
      <ol className="agents-mail" aria-label={t("agents.teams.mailbox")}>
        {view.messages.map((message) => (
          <li key={message.id}>
            <span className="agents-item__where">
              {nameOf(message.fromMemberId) ?? t("agents.teams.you")} → {nameOf(message.toMemberId) ?? t("agents.teams.everyone")}
            </span>
            <p>{message.body}</p>
          </li>
        ))}
      </ol>
      <form className="setup-form" noValidate onSubmit={(event) => void submit(event)}>
        <SelectField label={t("agents.teams.to")} value={to}
          choices={[{ value: "", label: t("agents.teams.everyone") }, ...view.members.map((member) => ({ value: member.id, label: memberName(member) }))]}
          onChange={(event) => setTo(event.target.value)} />
        <TextField label={t("agents.teams.message")} value={text} onChange={(event) => setText(event.target.value)} />
        {error ? <Banner tone="error">{error}</Banner> : null}
        <div className="setup-form__actions">
          <Button type="submit" busy={busy === "send"} disabled={!text.trim()}>
            {t("agents.teams.send")}
          </Button>
        </div>
      </form>
    </div>
  );
}

export function DocketCard({ docket }: { docket: ReviewDocket }) {
  const [comment, setComment] = useState("");
  const { busy, error, run } = useAction();
  const decide = (decision: ReviewDecision) =>
    run(decision, async () => {
      await teams.decide(docket, decision, comment);
    });
  return (
    <li className="agents-item" aria-label={backendText(docket.title)}>
      <div className="agents-item__head">
        <h4>{backendText(docket.title)}</h4>
        <Status status={docket.status} />
      </div>
      <p>{backendText(docket.summary)}</p>
      {docket.body ? <p className="agents-item__where">{docket.body}</p> : null}
      <p className="agents-item__where">{t("agents.teams.risk", { risk: riskLevel(docket.riskLevel) })}</p>
      {docket.status === "pending" ? (
        <>
          <TextField label={t("agents.teams.comment")} value={comment} onChange={(event) => setComment(event.target.value)} />
          <div className="setup-form__actions">
            <Button variant="primary" busy={busy === "approve"} onClick={() => void decide("approve")}>
              {t("agents.teams.approve")}
            </Button>
            <Button busy={busy === "request_changes"} onClick={() => void decide("request_changes")}>
              {t("agents.teams.requestChanges")}
            </Button>
            <Button variant="danger" busy={busy === "reject"} onClick={() => void decide("reject")}>
              {t("agents.teams.reject")}
            </Button>
          </div>
        </>
      ) : null}
      {error ? <Banner tone="error">{error}</Banner> : null}
    </li>
  );
}

