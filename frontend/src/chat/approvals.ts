// Answering a request the model's call waits on: the answer shows at once, and a failed
// answer leaves the request waiting with the reason beside it.
import { t } from "../i18n";
import { approveEscalation, confirmTool, denyEscalation, type EscalationScope } from "../ipc/chat";
import { markApproval, type Approval, type TurnView } from "./turn";

export type ApprovalAnswer = "approve" | "deny" | "always";

// Whether the user still has to answer: waiting, being answered, or an answer that failed.
export function awaitsAnswer(approval: Approval): boolean {
  return approval.state === "pending" || approval.state === "answering";
}

export async function answerApproval(
  approval: Approval,
  answer: ApprovalAnswer,
  // `change` is applied to every turn that may hold the request.
  to: { change: (change: (turn: TurnView) => TurnView) => void; announce: (text: string) => void },
): Promise<void> {
  const mark = (state: Approval["state"], error?: { reason: unknown }) =>
    to.change((turn) =>
      turn.approvals.some((a) => a.kind === approval.kind && a.id === approval.id)
        ? markApproval(turn, approval.kind, approval.id, state, error)
        : turn,
    );
  const approve = answer !== "deny";
  mark("answering");
  try {
    // The turn that asked waits for this answer and runs the call itself.
    if (approval.kind === "cli") {
      const scope = (answer === "always" ? "always" : (approval.scopes[0] ?? "once")) as EscalationScope;
      await (approve ? approveEscalation(approval.id, scope) : denyEscalation(approval.id));
    } else {
      await confirmTool(approval.approvalId ?? approval.id, approve);
    }
    mark(approve ? "approved" : "denied");
    to.announce(approve ? t("chat.approval.approved") : t("chat.approval.denied"));
  } catch (error) {
    mark("pending", { reason: error });
  }
}
