import { useState } from "react";
import { errorText } from "../ui";

// The state a panel keeps around its buttons' calls: which one is running (by key, so
// only its button shows busy), the last failure and the last success's notice. The
// failure is kept as it came and worded when shown, so a language switch follows it;
// `failure` is that reason, for a notice with details, and `error` its one-line text.
export function useAction() {
  const [busy, setBusy] = useState("");
  const [failed, setFailed] = useState<{ reason: unknown }>();
  const [notice, setNotice] = useState("");
  async function run(key: string, action: () => Promise<string | void>) {
    setBusy(key);
    setFailed(undefined);
    setNotice("");
    try {
      const done = await action();
      if (done) setNotice(done);
    } catch (reason) {
      setFailed({ reason });
    } finally {
      setBusy("");
    }
  }
  return { busy, error: failed ? errorText(failed.reason) : "", failure: failed?.reason, failed: failed !== undefined, notice, run };
}
