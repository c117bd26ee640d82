import type { video as zh } from "../zh-CN/video";

export const video: Record<keyof typeof zh, string> = {};
