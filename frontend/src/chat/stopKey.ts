// The stop of the running answer, asked for from outside the composer (the command
// menu): an event on the window, which the chat screen answers while a turn runs.
import { useEffect, useRef } from "react";

const kStopTurnEvent = "vantor:stop-turn";

export function requestStop(): void {
  window.dispatchEvent(new Event(kStopTurnEvent));
}

// Calls `stop` on each request while `running`.
export function useStopRequests(running: boolean, stop: () => void): void {
  const latest = useRef({ running, stop });
  latest.current = { running, stop };
  useEffect(() => {
    const onStop = () => {
      if (latest.current.running) latest.current.stop();
    };
    window.addEventListener(kStopTurnEvent, onStop);
    return () => window.removeEventListener(kStopTurnEvent, onStop);
  }, []);
}
