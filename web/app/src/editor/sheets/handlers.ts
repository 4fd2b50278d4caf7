// The commands that open the project sheets. At most one sheet is open: opening one replaces any other.
export type ProjectSheet = 'sequence' | 'reframe' | 'templates';

export function sheetHandlers(open: (sheet: ProjectSheet) => void) {
  return {
    'seq.settings': () => open('sequence'),
    'seq.reframe': () => open('reframe'),
    'gfx.templates': () => open('templates'),
  };
}
