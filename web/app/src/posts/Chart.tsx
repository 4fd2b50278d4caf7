// The day chart and the small trend line. Both draw given numbers; what they mean is decided by
// the caller.
import { useLayoutEffect, useRef, useState } from 'react';
import { dateTicks, scaleTop, type DayPoint } from './insights';

const MARGIN = { left: 44, right: 12, top: 12, bottom: 24 } as const;

export type ChartProps = {
  readonly points: readonly DayPoint[];
  readonly height: number;
  /** Names the chart for assistive technology. */
  readonly label: string;
  readonly format: (value: number) => string;
  /** The grid labels, which fall on halves too; `format` when absent. */
  readonly axis?: (value: number) => string;
};

const dayText = (start: number) => new Date(start * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

/** Follows its container's width, never narrower than 200 pixels. */
function useWidth(ref: React.RefObject<HTMLElement | null>): number {
  const [width, setWidth] = useState(600);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => {
      if (el.clientWidth > 0) setWidth(el.clientWidth);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const watcher = new ResizeObserver(measure);
    watcher.observe(el);
    return () => watcher.disconnect();
  }, [ref]);
  return Math.max(200, width);
}

export function Chart({ points, height, label, format, axis = format }: ChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const [hover, setHover] = useState<number | null>(null);
  const top = scaleTop(Math.max(0, ...points.map((p) => p.value)));
  const inner = { w: width - MARGIN.left - MARGIN.right, h: height - MARGIN.top - MARGIN.bottom };
  const x = (i: number) => MARGIN.left + (points.length > 1 ? (i * inner.w) / (points.length - 1) : inner.w / 2);
  const y = (v: number) => MARGIN.top + inner.h - (Math.max(0, v) / top) * inner.h;
  const line = points.map((p, i) => `${i === 0 ? 'M' : 'L'}${x(i).toFixed(1)},${y(p.value).toFixed(1)}`).join('');
  const base = (MARGIN.top + inner.h).toFixed(1);
  const area = points.length > 0 ? `${line}L${x(points.length - 1).toFixed(1)},${base}L${x(0).toFixed(1)},${base}Z` : '';
  const shown = hover === null ? null : points[hover];

  const onMove = (event: React.PointerEvent<SVGSVGElement>) => {
    if (points.length === 0) return;
    const left = event.currentTarget.getBoundingClientRect().left;
    const step = points.length > 1 ? inner.w / (points.length - 1) : inner.w;
    const i = Math.round((event.clientX - left - MARGIN.left) / Math.max(1, step));
    setHover(Math.min(points.length - 1, Math.max(0, i)));
  };

  return (
    <div ref={box} className="m-posts-chart">
      <svg width={width} height={height} role="img" aria-label={label} onPointerMove={onMove} onPointerLeave={() => setHover(null)}>
        {[0, top / 2, top].map((v) => (
          <g key={v} className="m-posts-chart__grid">
            <line x1={MARGIN.left} x2={width - MARGIN.right} y1={y(v)} y2={y(v)} />
            <text x={MARGIN.left - 6} y={y(v) + 4} textAnchor="end">
              {axis(v)}
            </text>
          </g>
        ))}
        <path className="m-posts-chart__area" d={area} />
        <path className="m-posts-chart__line" d={line} />
        {dateTicks(points.length).map((i) => (
          // The last date ends at the right edge so that it is not cut off.
          <text key={i} className="m-posts-chart__date" x={x(i)} y={height - 6} textAnchor={i === points.length - 1 && i > 0 ? 'end' : 'middle'}>
            {dayText(points[i]!.start)}
          </text>
        ))}
        {shown && hover !== null && (
          <g className="m-posts-chart__hover">
            <line x1={x(hover)} x2={x(hover)} y1={MARGIN.top} y2={MARGIN.top + inner.h} />
            <circle cx={x(hover)} cy={y(shown.value)} r={4} />
          </g>
        )}
      </svg>
      {shown && hover !== null && (
        <div className="m-posts-chart__tip" role="status" style={{ left: Math.min(x(hover), width - 120) }}>
          <span>{dayText(shown.start)}</span> <strong>{format(shown.value)}</strong>
        </div>
      )}
    </div>
  );
}

/** A 72 by 22 pixel line between the lowest and highest value; nothing with fewer than two values. */
export function Trend({ values }: { readonly values: readonly number[] }) {
  if (values.length < 2) return <svg className="m-posts-trend" width={72} height={22} aria-hidden="true" />;
  const low = Math.min(...values);
  const span = Math.max(...values) - low;
  const points = values
    .map((v, i) => `${((i * 70) / (values.length - 1) + 1).toFixed(1)},${(span > 0 ? 21 - ((v - low) / span) * 20 : 11).toFixed(1)}`)
    .join(' ');
  return (
    <svg className="m-posts-trend" width={72} height={22} aria-hidden="true">
      <polyline points={points} />
    </svg>
  );
}
