// The catalogues an assistant may ask for, each as plain records of what it can name in an edit.
import { CATALOGUE_KINDS } from '@mirvane/mcp/methods';
import { PROJECT_FORMATS, SHAPE_KINDS, SHAPE_KIND_IDS, effects, exporting, looks, sound, stickerSets, transitions } from '@mirvane/engine';
import { Refusal } from './args';

export type CatalogueKind = (typeof CATALOGUE_KINDS)[number];

const ASK_FOR = 'Ask for effects, transitions, looks, audioEffects, presets, formats, shapes or stickerSets.';

export const isCatalogueKind = (kind: string): kind is CatalogueKind => (CATALOGUE_KINDS as readonly string[]).includes(kind);

type Param = effects.ParamDef;
const range = (p: Param) => (p.type === 'number' ? { min: p.min, max: p.max } : {});

export function catalogue(kind: string): unknown[] {
  if (!isCatalogueKind(kind)) throw new Refusal(ASK_FOR);
  switch (kind) {
    case 'effects':
      return effects.offeredPictureEffects().map((e) => ({
        id: e.kind,
        name: e.name,
        category: e.category,
        params: e.params.map((p) => ({ id: p.key, name: p.name, type: p.type, default: p.default, ...range(p) })),
      }));
    case 'transitions':
      return transitions.TRANSITIONS.map((t) => ({ id: t.id, name: t.name, category: t.category }));
    case 'looks':
      return looks.LOOKS.map((l) => ({ id: l.id, name: l.name }));
    case 'audioEffects':
      return sound.SOUND_EFFECTS.map((e) => ({
        id: e.kind,
        name: e.name,
        category: e.category,
        params: e.params.map((p) => ({ id: p.key, name: p.name, default: p.default, ...range(p) })),
      }));
    case 'presets':
      return exporting.EXPORT_PRESETS.map((p) => ({ id: p.id, name: p.name, width: p.width, height: p.height, container: p.container }));
    case 'formats':
      return PROJECT_FORMATS.map((f) => ({ id: f.id, name: f.name, width: f.width, height: f.height }));
    case 'shapes':
      return SHAPE_KIND_IDS.map((id) => ({ id, name: SHAPE_KINDS[id].name }));
    case 'stickerSets':
      return stickerSets().map((s) => ({ id: s.id, name: s.name }));
    default: {
      const never: never = kind;
      return never;
    }
  }
}
