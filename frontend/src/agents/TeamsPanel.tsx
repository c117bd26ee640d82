import { t } from "../i18n";
import { Banner, Button, errorText, SelectField } from "../ui";
import { DocketCard, Mailbox } from "./TeamMailbox";
import { teams, useTeams } from "./teamsStore";
import { Members, Status, TaskGraph } from "./TeamTasks";

// A team at work: its members, its tasks as they move, the mailbox and what waits for
// the user's decision. Everything after the first load comes from the runtime's events.
export function TeamsPanel() {
  const { sessions, open, view, dockets, error, loadError, earlierMessages } = useTeams();
  const session = sessions?.find((item) => item.id === open);
  return (
    <section className="setup-section" aria-labelledby="teams-heading">
      <h2 id="teams-heading">{t("agents.group.teams")}</h2>
      <p className="setup-section__intro">{t("agents.teams.intro")}</p>
      {error ? <Banner tone="error">{errorText(error)}</Banner> : null}
      {loadError ? (
        <Banner tone="error" actions={<Button onClick={() => teams.loadSessions()}>{t("ui.retry")}</Button>}>
          {errorText(loadError)}
        </Banner>
      ) : null}
      {sessions === undefined ? (
        loadError ? null : <p className="setup-section__intro">{t("agents.loading")}</p>
      ) : sessions.length === 0 ? (
        <p className="setup-section__intro">{t("agents.teams.none")}</p>
      ) : (
        <>
          <SelectField label={t("agents.teams.session")} value={open}
            choices={sessions.map((item) => ({ value: item.id, label: item.title || item.objective }))}
            onChange={(event) => teams.openSession(event.target.value)} />
          {session ? (
            <p className="agents-item__where">
              {session.objective} · <Status status={session.status} />
            </p>
          ) : null}
          <h3>{t("agents.teams.members")}</h3>
          <Members view={view} session={session} />
          <h3>{t("agents.teams.tasks")}</h3>
          <TaskGraph view={view} />
          <h3>{t("agents.teams.dockets")}</h3>
          {dockets.length === 0 ? <p className="setup-section__intro">{t("agents.teams.noDockets")}</p> : null}
          <ul className="agents-list" aria-label={t("agents.teams.dockets")}>
            {dockets.map((docket) => (
              <DocketCard key={docket.id} docket={docket} />
            ))}
          </ul>
          <Mailbox view={view} earlier={earlierMessages} />
        </>
      )}
    </section>
  );
}
