// The faces the project's titles and captions use, loaded into the page before anything is drawn:
// a canvas draws with whatever face has loaded, and a face the page has only declared has not.
import type { Project, TextStyle } from '@mirvane/engine';

/** The CSS font texts that name every face the project draws with, each once. */
export function projectFaces(project: Project): string[] {
  const faces = new Set<string>();
  const add = (style: TextStyle | undefined) => {
    if (!style?.font) return;
    // The family is quoted for CSS; a quote or backslash inside it cannot end the quoting.
    const family = style.font.replace(/["\\]/g, '');
    faces.add(`${style.italic ? 'italic ' : ''}${style.weight} 16px "${family}"`);
  };
  for (const track of project.tracks) for (const clip of track.clips) add(clip.text?.style);
  for (const track of project.captions) add(track.style);
  return [...faces];
}

/** Loads the faces into the page's font set; a face that cannot load leaves its fallback, as in the preview. */
export async function loadProjectFonts(project: Project, fonts: Pick<FontFaceSet, 'load'> | undefined = globalThis.document?.fonts): Promise<void> {
  if (!fonts) return;
  await Promise.all(projectFaces(project).map((face) => fonts.load(face).catch(() => [])));
}
