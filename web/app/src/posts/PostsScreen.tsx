// The Posts screen: how the user's published videos do, from the posts cache the back end keeps.
// The screen's choices live only while it is shown; the numbers are worked out on each drawing.
import { useEffect, useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { Post, SocialAccount } from '../backend/types';
import { Button, Icon, IconButton, List, Segmented, Spinner, useStore } from '../kit';
import { realTimers, type Timers } from '../kit/timers';
import type { App } from '../root/app';
import { dragWindow } from '../root/Home';
import { AccountsList } from '../social/AccountsList';
import type { SocialStore } from '../social/store';
import { Chart, Trend } from './Chart';
import {
  axisText,
  barShare,
  bestTimes,
  bestTimeText,
  blockOpacity,
  blockWords,
  changeText,
  daySeries,
  formatMetric,
  formatNumber,
  freshnessText,
  latest,
  METRIC_LABELS,
  PERIODS,
  periodTotals,
  platformName,
  postDate,
  recentJobs,
  screenMetrics,
  shownNotes,
  shownPosts,
  tableRows,
  trend,
  viewsByNetwork,
  WEEKDAYS,
  type Metric,
  type Period,
} from './insights';
import { AccountsSheet } from '../social/AccountsSheet';
import { PlatformSign } from '../social/Avatar';
import { Thumb } from './parts';
import { UploadsList, type UploadsDeps } from '../social/Uploads';
import { PostSheet } from './PostSheet';
import './posts.css';

/** How often the open screen looks whether its numbers have gone stale. */
const CHECK_MS = 10 * 60 * 1000;

export type PostsScreenProps = {
  readonly app: App;
  readonly social: SocialStore;
  readonly fileSrc: (path: string) => string;
  /** Unix seconds. */
  readonly now?: () => number;
  readonly timers?: Timers;
};

const unixNow = () => Date.now() / 1000;

export function PostsScreen({ app, social, fileSrc, now: clock = unixNow, timers = realTimers }: PostsScreenProps) {
  const state = useStore(social.store);
  const [period, setPeriod] = useState<Period>(30);
  const [filter, setFilter] = useState('all');
  const [metric, setMetric] = useState<Metric>('views');
  const [openKey, setOpenKey] = useState<string | null>(null);
  const [accountsOpen, setAccountsOpen] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [attempt, setAttempt] = useState(0);
  const openUrl = (url: string) => void app.backend.openUrl(url).catch(() => undefined);
  const refreshNow = () => void social.refresh().catch((e: unknown) => void app.notices.toast(errorMessage(e), { tone: 'error' }));

  useEffect(() => {
    let live = true;
    let handle: unknown = null;
    setLoadError(null);
    // Stale numbers refresh by themselves; a failure leaves the cached ones shown.
    social.load().then(
      () => void social.refresh(15).catch(() => undefined),
      (e: unknown) => live && setLoadError(errorMessage(e)),
    );
    const tick = () => {
      void social.refresh(30).catch(() => undefined);
      handle = timers.setTimeout(tick, CHECK_MS);
    };
    handle = timers.setTimeout(tick, CHECK_MS);
    return () => {
      live = false;
      timers.clearTimeout(handle);
    };
  }, [social, timers, attempt]);

  const sheetOpen = openKey !== null || accountsOpen;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented || sheetOpen) return;
      event.preventDefault();
      app.nav.back();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [app, sheetOpen]);

  const now = clock();
  const { accounts, cache } = state;
  // A filter left pointing at a disconnected account falls back to every account.
  const account = accounts.some((a) => a.key === filter) ? filter : 'all';
  const shown = shownPosts(cache, accounts, account);
  const open = openKey === null ? undefined : cache.posts.find((p) => p.key === openKey);
  const accountOf = (post: Post) => accounts.find((a) => a.key === post.account);

  let body;
  if (!state.loaded && loadError !== null) {
    body = (
      <div className="m-posts-empty" role="alert">
        <p>{loadError}</p>
        <Button onClick={() => setAttempt((n) => n + 1)}>Try again</Button>
      </div>
    );
  } else if (!state.loaded) {
    body = (
      <div className="m-posts-empty">
        <Spinner label="Loading posts" size={24} />
      </div>
    );
  } else if (accounts.length === 0) {
    body = (
      <section className="m-posts-welcome" aria-label="See how your videos do">
        <h2>See how your videos do</h2>
        <p>Connect an account to post straight from Mirvane and follow the numbers here.</p>
        <AccountsList social={social} fileSrc={fileSrc} />
      </section>
    );
  } else {
    body = (
      <Insights
        {...{ fileSrc, now, period, metric, setMetric, shown }}
        uploads={{ social, fileSrc, openUrl: app.backend.openUrl, now: () => now }}
        jobs={recentJobs(state.jobs, now)}
        notes={shownNotes(cache, accounts, account)}
        accountOf={accountOf}
        onOpen={setOpenKey}
      />
    );
  }

  return (
    <div className="m-posts">
      <header className="m-posts__bar" data-drag-region="" onPointerDown={dragWindow(app)}>
        <Button variant="ghost" icon="arrow-left" tooltip="Back" kbd="Esc" onClick={() => app.nav.back()}>
          Back
        </Button>
        <span className="m-posts__title">Posts and insights</span>
        <span className="m-posts__fill" />
        {accounts.length > 0 && (
          <>
            <List
              label="Account"
              value={account}
              onChange={setFilter}
              options={[
                { value: 'all', label: 'All accounts' },
                ...accounts.map((a) => ({ value: a.key, label: `${a.name} on ${platformName(a.platform)}` })),
              ]}
            />
            <Segmented label="Period" value={period} onChange={setPeriod} options={PERIODS.map((p) => ({ value: p, label: `${p} days` }))} />
            <span className="m-posts__fresh" aria-live="polite">
              {state.refreshing ? 'Updating' : freshnessText(accounts, cache.refreshed, now)}
            </span>
            <IconButton label="Update now" icon="loop" className={state.refreshing ? 'm-posts__spin' : undefined} disabled={state.refreshing} onClick={refreshNow} />
            <Button onClick={() => setAccountsOpen(true)}>Accounts</Button>
          </>
        )}
      </header>
      {/* The body scrolls and may hold nothing to focus, so it takes focus itself. */}
      <main className="m-posts__body" tabIndex={0}>
        {body}
      </main>
      {open && <PostSheet post={open} posts={cache.posts} account={accountOf(open)} now={now} fileSrc={fileSrc} openUrl={openUrl} onClose={() => setOpenKey(null)} />}
      {accountsOpen && <AccountsSheet social={social} fileSrc={fileSrc} onClose={() => setAccountsOpen(false)} />}
    </div>
  );
}

type InsightsProps = {
  /** The upload rows' way to the store and the browser, as the publishing screens give it. */
  readonly uploads: UploadsDeps;
  readonly fileSrc: (path: string) => string;
  readonly now: number;
  readonly period: Period;
  readonly metric: Metric;
  readonly setMetric: (metric: Metric) => void;
  readonly shown: readonly Post[];
  readonly jobs: ReturnType<typeof recentJobs>;
  readonly notes: ReturnType<typeof shownNotes>;
  readonly accountOf: (post: Post) => SocialAccount | undefined;
  readonly onOpen: (key: string) => void;
};

function Insights({ uploads, fileSrc, now, period, metric, setMetric, shown, jobs, notes, accountOf, onOpen }: InsightsProps) {
  const metrics = screenMetrics(shown);
  // Watch time can leave the list when the filter changes; the chart then falls back to views.
  const chosen = metrics.includes(metric) ? metric : 'views';
  const label = METRIC_LABELS[chosen];
  const { grid, best } = bestTimes(shown, now);
  const networks = viewsByNetwork(shown, period, now);
  const highest = Math.max(0, ...networks.map((n) => n.views));
  const rows = tableRows(shown);
  return (
    <>
      {jobs.length > 0 && (
        <section className="m-posts-section" aria-label="Uploads">
          <h3 className="m-posts-section__title">Uploads</h3>
          <UploadsList deps={uploads} ids={jobs.map((j) => j.id)} />
        </section>
      )}
      {notes.map((note) => (
        <p key={note.account} className="m-posts-note">
          <Icon name="info" size={16} />
          {note.text}
        </p>
      ))}
      <div className="m-posts-tiles" role="group" aria-label="Totals">
        {metrics.map((m) => {
          const totals = periodTotals(shown, m, period, now);
          const change = changeText(totals, period);
          return (
            <button key={m} type="button" className="m-posts-tile" data-metric={m} aria-pressed={m === chosen} onClick={() => setMetric(m)}>
              <span className="m-posts-tile__label">{METRIC_LABELS[m]}</span>
              <span className="m-posts-tile__value">{formatMetric(m, totals.total)}</span>
              <span className={change.fall ? 'm-posts-tile__change m-posts-fall' : 'm-posts-tile__change'}>{change.text}</span>
            </button>
          );
        })}
      </div>
      <section className="m-posts-section" aria-label={`${label} each day`}>
        <h3 className="m-posts-section__title">{`${label} each day`}</h3>
        <Chart points={daySeries(shown, chosen, period, now)} height={220} label={`${label} each day for the last ${period} days`} format={(v) => formatMetric(chosen, v)} axis={(v) => axisText(chosen, v)} />
      </section>
      <div className="m-posts-pair">
        <section className="m-posts-section" aria-label="Best times to post">
          <h3 className="m-posts-section__title">Best times to post</h3>
          {best.length > 0 ? (
            <ol className="m-posts-best">
              {best.map((b, i) => (
                <li key={`${b.day}-${b.hour}`} className={i === 0 ? 'm-posts-best__top' : undefined}>
                  {i === 0 && <Icon name="check-circle" size={14} />}
                  {bestTimeText(b)}
                </li>
              ))}
            </ol>
          ) : (
            <p>A few more posts and Mirvane can tell.</p>
          )}
          <div className="m-posts-week" role="table" aria-label="How posts did by day and time">
            <div role="row" className="m-posts-week__row">
              <span role="columnheader" />
              {[0, 3, 6, 9, 12, 15, 18, 21].map((h) => (
                <span key={h} role="columnheader" className="m-posts-week__hour">
                  {String(h).padStart(2, '0')}
                </span>
              ))}
            </div>
            {WEEKDAYS.map((day, d) => (
              <div key={day} role="row" className="m-posts-week__row">
                <span role="rowheader">{day.slice(0, 3)}</span>
                {grid
                  .filter((b) => b.day === d)
                  .map((b) => {
                    const words = blockWords(b);
                    return (
                      <span
                        key={b.hour}
                        role="cell"
                        className={b.count > 0 ? 'm-posts-week__cell m-posts-week__cell--on' : 'm-posts-week__cell'}
                        aria-label={words.label}
                        data-tooltip={words.hover}
                        style={b.count > 0 ? { opacity: blockOpacity(b, grid) } : undefined}
                      />
                    );
                  })}
              </div>
            ))}
          </div>
        </section>
        <section className="m-posts-section" aria-label="Views by network">
          <h3 className="m-posts-section__title">Views by network</h3>
          <ul className="m-posts-networks">
            {networks.map((n) => (
              <li key={n.platform} data-platform={n.platform}>
                <PlatformSign platform={n.platform} size={14} named />
                <span className="m-posts-networks__name">{platformName(n.platform)}</span>
                <span className="m-posts-networks__track" data-tooltip={`${platformName(n.platform)}: ${formatNumber(n.views)}`}>
                  <span style={{ width: `${barShare(n.views, highest) * 100}%` }} />
                </span>
                <span className="m-posts-networks__value">{formatNumber(n.views)}</span>
              </li>
            ))}
          </ul>
        </section>
      </div>
      <section className="m-posts-section" aria-label="Posts">
        <h3 className="m-posts-section__title">Posts</h3>
        {rows.length === 0 ? (
          <p>No videos here yet.</p>
        ) : (
          <table className="m-posts-table">
            <thead>
              <tr>
                {['Post', 'Views', 'Likes', 'Comments', 'Shares', `Last ${period} days`].map((h) => (
                  <th key={h} scope="col">
                    {h}
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {rows.map((post) => {
                const last = latest(post);
                const cell = (v: number | undefined) => (v === undefined ? '' : formatNumber(v));
                return (
                  <tr
                    key={post.key}
                    data-post={post.key}
                    tabIndex={0}
                    onClick={() => onOpen(post.key)}
                    onKeyDown={(e) => {
                      if (e.key === 'Enter') onOpen(post.key);
                    }}
                  >
                    <td className="m-posts-table__post">
                      <Thumb post={post} fileSrc={fileSrc} />
                      <span className="m-posts-table__words">
                        <span className="m-posts-table__title">{post.title || 'Untitled'}</span>
                        <span className="m-posts-table__line">
                          <PlatformSign platform={post.platform} size={14} named />
                          {`${accountOf(post)?.name ?? platformName(post.platform)} · ${postDate(post.publishedAt, now)}`}
                          {post.fromMirvane && <span className="m-posts-tag">From Mirvane</span>}
                        </span>
                      </span>
                    </td>
                    <td>{cell(last.views)}</td>
                    <td>{cell(last.likes)}</td>
                    <td>{cell(last.comments)}</td>
                    <td>{cell(last.shares)}</td>
                    <td>
                      <Trend values={trend(post, period, now)} />
                    </td>
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
      </section>
    </>
  );
}
