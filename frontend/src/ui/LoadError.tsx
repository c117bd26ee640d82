import { t } from "../i18n";
import { Button } from "./Button";
import { RetryIcon } from "./icons";

// A read that failed inside a list: what went wrong, and a retry where the caller can
// read again. It takes the place of the list's empty line, so no placeholder stands
// beside the error.
export function LoadError({ message, onRetry }: { message: string; onRetry?: () => void }) {
  return (
    <div className="load-error" role="alert">
      <p>{message}</p>
      {onRetry ? (
        <Button size="small" onClick={onRetry}>
          <RetryIcon aria-hidden="true" size={14} />
          {t("ui.retry")}
        </Button>
      ) : null}
    </div>
  );
}
