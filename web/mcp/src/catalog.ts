// What the server tells an assistant about itself: its name, its instructions and its tools. The
// extension serves it over standard input and output; the web site's own connector serves the same
// catalogue from tools.json, which write-tools.mjs makes from this file.
// Nothing here may import anything but the method table: it is bundled on its own by that script.
import { METHODS, inputSchema, toolName, type JsonSchema } from './methods';

export const SERVER_NAME = 'mirvane';
export const SERVER_VERSION = '1.4.0';
export const INSTRUCTIONS =
  'Mirvane is a video editor running on this computer. Look at the open project with project_summary, find ids with media_list and catalogue_list, then edit; every edit can be undone in Mirvane.';

export type Tool = { readonly name: string; readonly description: string; readonly inputSchema: JsonSchema & { readonly type: 'object' } };

export const TOOLS: readonly Tool[] = METHODS.map((m) => ({ name: toolName(m.name), description: m.description, inputSchema: inputSchema(m) }));

/** The catalogue as the web site embeds it: each tool with the editor method it calls. */
export function catalogue() {
  return {
    name: SERVER_NAME,
    version: SERVER_VERSION,
    instructions: INSTRUCTIONS,
    tools: METHODS.map((m, i) => ({ ...TOOLS[i]!, method: m.name })),
  };
}
