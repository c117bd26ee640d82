import type { system as zh } from "../zh-CN/system";

export const system: Record<keyof typeof zh, string> = {};
