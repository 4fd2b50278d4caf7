// The small luma graph over the program viewer. While it is shown it asks the viewer for its luma
// histogram, which the viewer computes only while somebody asks.
import { useEffect } from 'react';
import { cx, useStore, type Store } from '../kit';
import { histogramStore, wantHistogram, type HistogramState } from '../preview/viewer/frames';
import type { EditorStore } from '../store/editor';

const W = 200;
const H = 100;

/** The filled shape of 64 bins (0..1) across a 200 x 100 box, 4 px short of the top. */
export function lumaShape(bins: readonly number[]): string {
  const n = bins.length;
  const points = bins.map((v, i) => `${n > 1 ? ((i / (n - 1)) * W).toFixed(2) : 0},${(H - v * 96).toFixed(2)}`);
  return `M0,${H} ${points.map((p) => `L${p}`).join(' ')} L${W},${H} Z`;
}

/** Crushed blacks from the lowest two bins and clipped whites from the highest two, in percent of all. */
export function lumaFigures(bins: readonly number[]): { readonly crushed: number; readonly clipped: number } {
  const sum = bins.reduce((a, b) => a + b, 0) || 1;
  const at = (i: number) => bins[i] ?? 0;
  return { crushed: Math.round(((at(0) + at(1)) / sum) * 100), clipped: Math.round(((at(62) + at(63)) / sum) * 100) };
}

function Graph({ store }: { readonly store: Store<HistogramState> }) {
  const bins = useStore(store, (h) => h.histogram);
  const { crushed, clipped } = lumaFigures(bins);
  return (
    <div className="m-luma" aria-label="Luma">
      <div className="m-luma__head">
        <span>Luma</span>
      </div>
      <svg className="m-luma__graph" viewBox={`0 0 ${W} ${H}`} width={W} height={H} aria-hidden="true">
        {[25, 50, 75].map((y) => (
          <line key={`y${y}`} x1={0} x2={W} y1={y} y2={y} />
        ))}
        {[50, 100, 150].map((x) => (
          <line key={`x${x}`} x1={x} x2={x} y1={0} y2={H} />
        ))}
        {bins.length > 0 && <path d={lumaShape(bins)} />}
      </svg>
      <div className="m-luma__axis" aria-hidden="true">
        <span>0</span>
        <span>50</span>
        <span>100</span>
      </div>
      <div className="m-luma__figures">
        <span className={cx(crushed > 4 && 'is-warning')}>Crushed blacks {crushed}%</span>
        <span className={cx(clipped > 4 && 'is-warning')}>Clipped whites {clipped}%</span>
      </div>
    </div>
  );
}

/** Shown while the store's `scopes` flag is on and the program is on the monitor. */
export function LumaOverlay({ editor, histogram = histogramStore }: { readonly editor: EditorStore; readonly histogram?: Store<HistogramState> }) {
  const shown = useStore(editor.store, (s) => s.scopes && s.monitor === 'program');
  useEffect(() => (shown ? wantHistogram(histogram) : undefined), [shown, histogram]);
  return shown ? <Graph store={histogram} /> : null;
}
