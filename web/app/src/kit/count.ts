// How the interface writes a number of things: "1 clip", "2 clips", "0 clips".

/** The count with the word that agrees with it. */
export const countOf = (n: number, one: string, many: string): string => (n === 1 ? `1 ${one}` : `${n} ${many}`);
