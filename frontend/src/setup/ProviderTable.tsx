import { useLive } from "../app/live";
import { modelSnapshot, resolvedRoutes } from "../app/stores";
import { t, type MessageKey } from "../i18n";
import { backendText } from "../i18n/backendText";
import { modelScopes } from "../ipc/readiness";
import { Banner, errorText, StatusBadge } from "../ui";

const knownModes = ["inherit", "custom", "official", "local", "disabled"];

function scopeName(scope: string): string {
  return (modelScopes as readonly string[]).includes(scope) ? t(`setup.scope.${scope}` as MessageKey) : scope;
}

function modeName(mode: string): string {
  return knownModes.includes(mode) ? t(`setup.mode.${mode}` as MessageKey) : mode;
}

// The provider sources the user added. A key is only ever said to be set.
export function SourcesTable() {
  const state = useLive(modelSnapshot);
  const snapshot = state.value;
  if (state.error && !snapshot) return <Banner tone="error">{errorText(state.error)}</Banner>;
  if (!snapshot) return <p>{t("shell.loading")}</p>;
  return (
    <div className="provider-tables">
      <table className="ui-table">
        <caption>{t("setup.providers.caption")}</caption>
        <thead>
          <tr>
            <th scope="col">{t("setup.providers.name")}</th>
            <th scope="col">{t("setup.providers.baseUrl")}</th>
            <th scope="col">{t("setup.providers.model")}</th>
            <th scope="col">{t("setup.providers.key")}</th>
          </tr>
        </thead>
        <tbody>
          {snapshot.providers.length === 0 ? (
            <tr>
              <td colSpan={4}>{t("setup.providers.none")}</td>
            </tr>
          ) : (
            snapshot.providers.map((provider) => (
              <tr key={provider.id}>
                <th scope="row">{backendText(provider.name) || provider.id}</th>
                <td className="ui-table__mono">{provider.baseUrl}</td>
                <td className="ui-table__mono">{provider.model}</td>
                <td>
                  {provider.apiKeyPresent ? (
                    <StatusBadge tone="ok">{t("setup.providers.keySet")}</StatusBadge>
                  ) : (
                    <StatusBadge tone="neutral">{t("setup.providers.noKey")}</StatusBadge>
                  )}
                </td>
              </tr>
            ))
          )}
        </tbody>
      </table>
    </div>
  );
}

// What each scene uses once every fallback is applied: the detail a creator needs only
// when one scene should use another model than the chat's.
export function RoutesTable() {
  const state = useLive(modelSnapshot);
  const routesState = useLive(resolvedRoutes);
  const snapshot = state.value;
  if (state.error && !snapshot) return <Banner tone="error">{errorText(state.error)}</Banner>;
  if (!snapshot) return <p>{t("shell.loading")}</p>;
  const stored = new Map(snapshot.routes.map((route) => [route.scope, route]));
  return (
    <div className="provider-tables">
      <table className="ui-table">
        <caption>{t("setup.routes.caption")}</caption>
        <thead>
          <tr>
            <th scope="col">{t("setup.routes.scope")}</th>
            <th scope="col">{t("setup.routes.mode")}</th>
            <th scope="col">{t("setup.routes.source")}</th>
            <th scope="col">{t("setup.routes.model")}</th>
          </tr>
        </thead>
        <tbody>
          {(routesState.value ?? modelScopes.map((scope) => ({ scope, route: undefined, error: undefined }))).map(
            ({ scope, route, error }) => {
              // A route that names no source and no address has nothing to call: it is
              // not set up, whatever mode the resolver fell back to.
              const served = route ? route.sourceId !== "" || route.baseURL !== "" : false;
              const mode = served ? stored.get(scope)?.mode || route?.mode || "" : stored.get(scope)?.mode || "";
              return (
                <tr key={scope}>
                  <th scope="row">{scopeName(scope)}</th>
                  <td>{mode ? modeName(mode) : "—"}</td>
                  <td>
                    {route === undefined
                      ? t("shell.loading")
                      : served && route
                        ? backendText(route.sourceName) || route.sourceId
                        : error ?? t("setup.routes.unresolved")}
                  </td>
                  <td className="ui-table__mono">{(served && route?.modelName) || "—"}</td>
                </tr>
              );
            },
          )}
        </tbody>
      </table>
    </div>
  );
}
