import type { ContentBlock, PlanPage } from "../ipc/manuscripts";
import { t } from "../i18n";
import { Button } from "../ui";

// The page plan of a rich post: which blocks each page holds, with a new page begun at a
// block or a page joined to the next; each change is handed on as the whole new plan.
export function PagePlan({
  plan,
  blocks,
  disabled,
  onReplan,
}: {
  plan: PlanPage[];
  blocks: Map<string, ContentBlock>;
  disabled: boolean;
  onReplan: (pages: PlanPage[]) => void;
}) {
  // A new page begins at the block: it and what follows on its page move to a page of their own.
  const splitAt = (pageIndex: number, blockIndex: number) => {
    const page = plan[pageIndex]!;
    const before = { ...page, blockIds: page.blockIds.slice(0, blockIndex) };
    const after = { template: page.template, blockIds: page.blockIds.slice(blockIndex) };
    onReplan([...plan.slice(0, pageIndex), before, after, ...plan.slice(pageIndex + 1)]);
  };

  const mergeWithNext = (pageIndex: number) => {
    const page = plan[pageIndex]!;
    const next = plan[pageIndex + 1]!;
    onReplan([...plan.slice(0, pageIndex), { ...page, blockIds: [...page.blockIds, ...next.blockIds] }, ...plan.slice(pageIndex + 2)]);
  };

  const blockLabel = (id: string) => {
    const text = blocks.get(id)?.text.trim() ?? "";
    return text ? (text.length > 28 ? `${text.slice(0, 28)}…` : text) : id;
  };

  return (
    <details className="ms-plan">
      <summary>{t("manuscripts.plan.title")}</summary>
      <ol className="ms-plan__pages" aria-label={t("manuscripts.plan.title")}>
        {plan.map((page, pageIndex) => (
          <li key={pageIndex}>
            <span className="ms-plan__page">{t("manuscripts.pages.page", { number: pageIndex + 1 })}</span>
            <ul>
              {page.blockIds.map((id, blockIndex) => (
                <li key={id}>
                  <span>{blockLabel(id)}</span>
                  {blockIndex > 0 ? (
                    <Button
                      variant="ghost"
                      disabled={disabled}
                      aria-label={t("manuscripts.plan.splitAt", { block: blockLabel(id) })}
                      onClick={() => splitAt(pageIndex, blockIndex)}
                    >
                      {t("manuscripts.plan.split")}
                    </Button>
                  ) : null}
                </li>
              ))}
            </ul>
            {pageIndex + 1 < plan.length ? (
              <Button
                variant="ghost"
                disabled={disabled}
                aria-label={t("manuscripts.plan.mergeAt", { number: pageIndex + 1 })}
                onClick={() => mergeWithNext(pageIndex)}
              >
                {t("manuscripts.plan.merge")}
              </Button>
            ) : null}
          </li>
        ))}
      </ol>
    </details>
  );
}
