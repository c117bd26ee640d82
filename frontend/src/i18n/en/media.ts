import type { media as zh } from "../zh-CN/media";

export const media: Record<keyof typeof zh, string> = {};
