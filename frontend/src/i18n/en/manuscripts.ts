import type { manuscripts as zh } from "../zh-CN/manuscripts";

export const manuscripts: Record<keyof typeof zh, string> = {};
