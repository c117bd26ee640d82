import type { ReactNode } from "react";
import { t } from "../i18n";
import { Banner } from "./Banner";
import { errorFacts, errorSentences, type ErrorFacts } from "./errors";

export interface ErrorNoticeProps {
  // A failed call, a connection test's answer, a chat run's error payload, or facts
  // already read from one.
  error: unknown;
  // What the user was doing that failed ("Could not install"), said first.
  title?: string;
  actions?: ReactNode;
  onDismiss?: () => void;
}

function isFacts(value: unknown): value is ErrorFacts {
  return typeof value === "object" && value !== null && "kind" in value && "raw" in value && "status" in value;
}

// A failure as the user reads it: what happened and what to do, in the page's language.
// What the back end or the provider said stays behind "Details", never in the main text.
export function ErrorNotice({ error, title, actions, onDismiss }: ErrorNoticeProps) {
  const facts = isFacts(error) ? error : errorFacts(error);
  const { what, todo, details } = errorSentences(facts);
  return (
    <Banner tone="error" actions={actions} onDismiss={onDismiss}>
      {title ? <p className="ui-error__title">{title}</p> : null}
      <p className="ui-error__what" data-kind={facts.kind}>
        {what}
      </p>
      {todo ? <p className="ui-error__todo">{todo}</p> : null}
      {details ? (
        <details className="ui-error__details">
          <summary>{t("ui.error.details")}</summary>
          <pre>{details}</pre>
        </details>
      ) : null}
    </Banner>
  );
}
