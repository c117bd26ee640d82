import type { agents as zh } from "../zh-CN/agents";

export const agents: Record<keyof typeof zh, string> = {};
