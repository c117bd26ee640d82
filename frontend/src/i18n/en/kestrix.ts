import type { kestrix as zh } from "../zh-CN/kestrix";

export const kestrix: Record<keyof typeof zh, string> = {};
