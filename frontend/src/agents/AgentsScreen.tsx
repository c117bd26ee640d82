import { NotBuilt } from "../app/NotBuilt";

export function AgentsScreen() {
  return <NotBuilt area="agents" />;
}
