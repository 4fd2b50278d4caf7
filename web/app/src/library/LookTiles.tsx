// The look tiles (Filters): "None", a tile per look and per imported LUT previewed on the user's
// footage, "Import LUT", and the strength of the first selected clip's LUT.
import { useState } from 'react';
import { looks } from '@mirvane/engine';
import { Slider, useStore } from '../kit';
import type { LutSource } from '../editor/inspector/parts';
import { sameLut, selectedLut, setSelectionLut, setSelectionLutStrength } from './fx';
import { LibraryTile, TileGrid } from './LibraryTile';
import type { FxTilesProps } from './EffectTiles';
import { lookGrade } from './previewRenderer';
import type { PreviewJob } from './previewPictures';

const percent = (v: number) => `${Math.round(v * 100)}%`;

function lookJob(lut: looks.GradeLut, frame: string | null): PreviewJob {
  return { kind: 'look', gradeKey: looks.gradeKey(lookGrade(lut)), frame };
}

export function LookTiles({ deps, pictures, frame, luts }: FxTilesProps & { readonly luts?: LutSource | undefined }) {
  useStore(deps.editor.store, (s) => s.selection);
  useStore(deps.editor.store, (s) => s.project);
  const [, reload] = useState(0);
  const current = selectedLut(deps);
  const entries: { readonly lut: looks.GradeLut; readonly name: string }[] = [
    ...looks.LOOKS.map((l) => ({ lut: { kind: 'look', id: l.id, strength: 1 } as const, name: l.name })),
    ...(luts?.imported() ?? []).map((f) => ({ lut: { kind: 'file', path: f.path, name: f.name, strength: 1 } as const, name: f.name })),
  ];
  // A look keeps the strength the clip already had; a new one starts at full strength.
  const give = (lut: looks.GradeLut) => setSelectionLut(deps, { ...lut, strength: current?.strength ?? 1 });
  const importLut = () => {
    if (!luts) return;
    luts.importLut().then(
      (file) => {
        if (!file) return;
        reload((n) => n + 1);
        deps.toast(`${file.name} is ready to use.`);
        if (deps.editor.get().selection.length > 0) give({ kind: 'file', path: file.path, name: file.name, strength: 1 });
      },
      (e: unknown) => deps.toast(e instanceof Error && e.message !== '' ? e.message : 'Something went wrong.', { tone: 'error' }),
    );
  };
  return (
    <section className="m-browser m-fx" aria-label="Filters">
      <TileGrid label="Looks">
        <LibraryTile name="None" hint="No look" icon="filter" pictures={pictures} picture={frame} active={current === undefined} onApply={() => void setSelectionLut(deps, null)} />
        {entries.map((e) => (
          <LibraryTile
            key={e.lut.kind === 'look' ? e.lut.id : `file:${e.lut.path}`}
            name={e.name}
            hint={`${e.name}: click to give the selected clips this look`}
            icon="filter"
            pictures={pictures}
            job={lookJob(e.lut, frame)}
            active={sameLut(current, e.lut)}
            onApply={() => void give(e.lut)}
          />
        ))}
        {luts && <LibraryTile name="Import LUT" hint="Use your own .cube file" icon="upload" pictures={null} onApply={importLut} />}
      </TileGrid>
      {current && <Slider label="Strength" value={current.strength} min={0} max={1} step={0.01} reset={1} format={percent} onChange={(v) => void setSelectionLutStrength(deps, v)} />}
    </section>
  );
}
