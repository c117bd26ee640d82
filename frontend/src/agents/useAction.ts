import { useState } from "react";
import { errorText } from "../ui";

// The state a panel keeps around its buttons' calls: which one is running (by key, so
// only its button shows busy), the last failure's words and the last success's notice.
export function useAction() {
  const [busy, setBusy] = useState("");
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  async function run(key: string, action: () => Promise<string | void>) {
    setBusy(key);
    setError("");
    setNotice("");
    try {
      const done = await action();
      if (done) setNotice(done);
    } catch (reason) {
      setError(errorText(reason));
    } finally {
      setBusy("");
    }
  }
  return { busy, error, notice, run };
}
