import { useState } from "react";
import { errorText } from "./errors";

// The state a form or dialog keeps around one action: busy while it runs, the
// failure's text when it throws. Checks that fail before anything is sent use
// `setError` directly.
export function useSubmit() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string>();
  const run = async (action: () => Promise<void>) => {
    setBusy(true);
    setError(undefined);
    try {
      await action();
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, setError, run };
}
