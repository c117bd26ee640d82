import { useState } from "react";
import { errorText } from "./errors";

// A failure as a hook keeps it: the failed call's reason, or a text the caller words (a
// function, so it is read again). Its words are made when shown, so a language switch
// made after the failure changes them too.
export type Failure = { reason: unknown } | { told: () => string };

export function failureText(failure: Failure | undefined): string {
  if (!failure) return "";
  return "told" in failure ? failure.told() : errorText(failure.reason);
}

// The state a form or dialog keeps around one action: busy while it runs, the
// failure's text when it throws (`failure` holds its reason, for a notice with details).
// Checks that fail before anything is sent use `setError`: a function of the page's
// words follows a language switch, a plain text is shown as it was given.
export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<Failure>();
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setFailure(undefined);
    try {
      await action();
    } catch (reason) {
      setFailure({ reason });
    } finally {
      setBusy(false);
    }
  };
  const setError = (error: string | (() => string) | undefined) =>
    setFailure(error === undefined || error === "" ? undefined : { told: typeof error === "function" ? error : () => error });
  const error = failure ? failureText(failure) : undefined;
  return { busy, error, failure: failure && "reason" in failure ? failure.reason : undefined, setError, run };
}
