import { NotBuilt } from "../app/NotBuilt";

export function KnowledgeScreen() {
  return <NotBuilt area="knowledge" />;
}
