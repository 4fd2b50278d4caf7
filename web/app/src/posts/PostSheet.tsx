// One post: its picture and numbers, how it compares with the account's usual, and its views day
// by day since it went up.
import type { Post, SocialAccount } from '../backend/types';
import { Button, Sheet } from '../kit';
import { Chart } from './Chart';
import { axisText, comparisonLine, daySeries, formatMetric, latest, METRIC_LABELS, platformName, postDate, ratio, sheetDays, sheetMetrics } from './insights';
import { AccountAvatar } from '../social/Avatar';
import { Thumb } from './parts';

export type PostSheetProps = {
  readonly post: Post;
  /** Every cached post; the account's others are the comparison. */
  readonly posts: readonly Post[];
  readonly account: SocialAccount | undefined;
  /** Unix seconds. */
  readonly now: number;
  readonly fileSrc: (path: string) => string;
  readonly openUrl: (url: string) => void;
  readonly onClose: () => void;
};

export function PostSheet({ post, posts, account, now, fileSrc, openUrl, onClose }: PostSheetProps) {
  const platform = platformName(post.platform);
  const line = comparisonLine(ratio(post, posts, now));
  const last = latest(post);
  const days = sheetDays(post, now);
  return (
    <Sheet
      label={post.title || 'Post'}
      title={post.title || 'Post'}
      width={720}
      onClose={onClose}
      footer={
        <>
          {post.url && <Button onClick={() => openUrl(post.url)}>{`Open on ${platform}`}</Button>}
          <Button variant="primary" onClick={onClose}>
            Done
          </Button>
        </>
      }
    >
      <div className="m-posts-sheet">
        <Thumb post={post} fileSrc={fileSrc} large />
        <div className="m-posts-sheet__about">
          <h3>{post.title || 'Untitled'}</h3>
          <p className="m-posts-sheet__who">
            {account && <AccountAvatar account={account} fileSrc={fileSrc} size={20} badge={false} />}
            {`${account?.name ?? platform} on ${platform} · ${postDate(post.publishedAt, now)}`}
          </p>
          {line && <p className="m-posts-sheet__compare">{line}</p>}
        </div>
      </div>
      <div className="m-posts-tiles">
        {sheetMetrics(post).map((m) => (
          <div key={m} className="m-posts-tile" data-metric={m}>
            <span className="m-posts-tile__label">{METRIC_LABELS[m]}</span>
            <span className="m-posts-tile__value">{formatMetric(m, last[m] ?? 0)}</span>
          </div>
        ))}
      </div>
      <h3 className="m-posts-section__title">Views each day</h3>
      <Chart points={daySeries([post], 'views', days, now)} height={180} label="Views each day since it was posted" format={(v) => formatMetric('views', v)} axis={(v) => axisText('views', v)} />
    </Sheet>
  );
}
