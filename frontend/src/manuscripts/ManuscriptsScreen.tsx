import { NotBuilt } from "../app/NotBuilt";
import { useRouteParams } from "../app/routes";
import { VideoPackageEditor } from "../video/VideoPackageEditor";

export function ManuscriptsScreen() {
  const video = useRouteParams().get("video");
  if (video) return <VideoPackageEditor path={video} />;
  return <NotBuilt area="manuscripts" />;
}
