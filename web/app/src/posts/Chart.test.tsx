// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { useDomRoot } from '../testing/domRoot.test-helper';
import { Chart } from './Chart';
import { axisText, formatMetric, type DayPoint, type SheetMetric } from './insights';

const dom = useDomRoot();

const DAY = 86_400;
// Local noon keeps each day's date the same in every time zone the test may run in.
const first = new Date(2026, 2, 9, 12).getTime() / 1000;
const week = (values: number[]): DayPoint[] => values.map((value, i) => ({ start: first + i * DAY, value }));
// The chart lays out at 600 pixels where there is no layout: 44 to the left, then 544 across the points.
const xOf = (i: number, count: number) => 44 + (i * 544) / (count - 1);

function show(points: readonly DayPoint[], metric: SheetMetric = 'views') {
  dom.render(
    <Chart points={points} height={220} label="Views each day for the last 7 days" format={(v) => formatMetric(metric, v)} axis={(v) => axisText(metric, v)} />,
  );
  const svg = dom.host.querySelector('svg')!;
  return {
    tip: () => dom.host.querySelector<HTMLElement>('[role="status"]'),
    hover: (clientX: number) => act(() => void svg.dispatchEvent(new PointerEvent('pointermove', { clientX, bubbles: true }))),
    leave: () => act(() => void svg.dispatchEvent(new PointerEvent('pointerout', { relatedTarget: document.body, bubbles: true }))),
    marks: () => dom.host.querySelectorAll('.m-posts-chart__hover').length,
  };
}

const dayAndMonth = (start: number) => new Date(start * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });

describe('the day chart’s hover tip', () => {
  it.each<[string, SheetMetric, number, string]>([
    ['a small count as it is', 'views', 999, '999'],
    ['thousands with one decimal', 'views', 1234, '1.2K'],
    ['tens of thousands whole', 'views', 12_345, '12K'],
    ['millions', 'likes', 1_500_000, '1.5M'],
    ['long watch time in hours', 'watchMinutes', 150, '3 h'],
    ['short watch time in minutes', 'watchMinutes', 90, '90 min'],
  ])('shows the day and %s', (_name, metric, value, text) => {
    const points = week([0, 10, 20, value, 30, 40, 50]);
    const chart = show(points, metric);
    expect(chart.tip()).toBeNull();
    chart.hover(xOf(3, 7));
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(points[3]!.start)} ${text}`);
    expect(chart.marks()).toBe(1);
  });

  it('follows the pointer to the nearest day, holds to the ends, and goes when the pointer leaves', () => {
    const points = week([1, 2, 3, 4, 5, 6, 7]);
    const chart = show(points);
    chart.hover(xOf(1, 7) + 40);
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(points[1]!.start)} 2`);
    chart.hover(xOf(2, 7) - 40);
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(points[2]!.start)} 3`);
    chart.hover(0);
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(points[0]!.start)} 1`);
    chart.hover(5000);
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(points[6]!.start)} 7`);
    chart.leave();
    expect(chart.tip()).toBeNull();
    expect(chart.marks()).toBe(0);
  });

  it('shows the one day of a one-day chart, and nothing over an empty one', () => {
    const one = week([42]);
    const chart = show(one);
    chart.hover(300);
    expect(chart.tip()!.textContent).toBe(`${dayAndMonth(one[0]!.start)} 42`);
    const empty = show([]);
    empty.hover(300);
    expect(empty.tip()).toBeNull();
  });
});

describe('the day chart’s grid', () => {
  const labels = () => [...dom.host.querySelectorAll('.m-posts-chart__grid text')].map((t) => t.textContent);
  it.each<[string, SheetMetric, number[], string[]]>([
    ['an empty chart of views', 'views', [0, 0, 0], ['0', '0.5', '1']],
    ['an empty chart of watch time', 'watchMinutes', [0, 0, 0], ['0 min', '0.5 min', '1 min']],
    ['a scale up to 5', 'likes', [0, 3, 1], ['0', '2.5', '5']],
    ['a scale up to 25', 'views', [0, 24, 1], ['0', '12.5', '25']],
    ['a scale up to 200 minutes', 'watchMinutes', [0, 150], ['0 min', '100 min', '3 h']],
  ])('labels %s at 0, half and the top, each as its own number', (_name, metric, values, expected) => {
    show(week(values), metric);
    expect(labels()).toEqual(expected);
  });
});
