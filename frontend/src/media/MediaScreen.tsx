import { NotBuilt } from "../app/NotBuilt";

export function MediaScreen() {
  return <NotBuilt area="media" />;
}
