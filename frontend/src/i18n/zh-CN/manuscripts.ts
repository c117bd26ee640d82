export const manuscripts = {} as const;
