import type { knowledge as zh } from "../zh-CN/knowledge";

export const knowledge: Record<keyof typeof zh, string> = {};
