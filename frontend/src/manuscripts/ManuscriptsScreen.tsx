import { NotBuilt } from "../app/NotBuilt";

export function ManuscriptsScreen() {
  return <NotBuilt area="manuscripts" />;
}
