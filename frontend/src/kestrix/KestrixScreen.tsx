import { NotBuilt } from "../app/NotBuilt";

export function KestrixScreen() {
  return <NotBuilt area="kestrix" />;
}
