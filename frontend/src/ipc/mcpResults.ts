// What the page does with an MCP tool's result on the user's click: reading a resource
// the result links to from the server that answered it.
import { invoke } from "./core";

export interface ResourceContents {
  uri?: string;
  mimeType?: string;
  text?: string;
  blob?: string;
}

// The contents the server answers for `uri` ("resources/read"), as it sent them.
export async function readMcpResource(serverId: string, uri: string): Promise<ResourceContents[]> {
  const answer = await invoke("mcp:call", {
    serverId,
    method: "resources/read",
    params: { uri },
  });
  const contents = answer.response?.result?.contents;
  return Array.isArray(contents) ? contents.filter((entry): entry is ResourceContents => Boolean(entry) && typeof entry === "object") : [];
}
