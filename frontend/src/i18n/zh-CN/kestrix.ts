export const kestrix = {} as const;
