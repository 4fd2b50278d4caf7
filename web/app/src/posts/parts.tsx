// Small pieces the Posts screen and its sheets share: a platform's sign, a post's picture, an
// upload job's row and the Accounts sheet.
import type { JobView, Platform, Post, SocialAccount } from '../backend/types';
import { Button, Icon, type AnyIconName } from '../kit';
import { initials } from '../account/store';
import { jobActions, jobStateText } from '../social/jobs';
import type { SocialStore } from '../social/store';
import { platformName } from './insights';

const SIGNS = {
  youtube: 'play-box',
  tiktok: 'short-video',
  instagram: 'camera',
  facebook: 'heart',
  x: 'share',
  linkedin: 'user',
} as const satisfies Record<Platform, AnyIconName>;

export function PlatformSign({ platform, size = 14 }: { readonly platform: Platform; readonly size?: number }) {
  return <Icon name={SIGNS[platform]} size={size} className="m-posts-sign" label={platformName(platform)} />;
}

/** A picture's address: `data:` addresses as they are, files through the media server. */
export const pictureSrc = (fileSrc: (path: string) => string, path: string) => (path.startsWith('data:') ? path : fileSrc(path));

export function Thumb({ post, fileSrc, large }: { readonly post: Post; readonly fileSrc: (path: string) => string; readonly large?: boolean }) {
  const className = ['m-posts-thumb', post.vertical && 'm-posts-thumb--tall', large && 'm-posts-thumb--large'].filter(Boolean).join(' ');
  return <span className={className}>{post.thumb ? <img src={pictureSrc(fileSrc, post.thumb)} alt="" /> : <Icon name="film" size={large ? 32 : 16} />}</span>;
}

export function Avatar({ account, fileSrc, size }: { readonly account: SocialAccount; readonly fileSrc: (path: string) => string; readonly size: number }) {
  return (
    <span className="m-social-avatar" data-platform={account.platform} style={{ width: size, height: size }}>
      {account.avatar ? <img src={pictureSrc(fileSrc, account.avatar)} alt="" width={size} height={size} /> : initials({ name: account.name, email: '' })}
    </span>
  );
}

export type JobRowProps = {
  readonly job: JobView;
  readonly account: SocialAccount | undefined;
  readonly social: SocialStore;
  readonly fileSrc: (path: string) => string;
  readonly openUrl: (url: string) => void;
  /** Unix seconds. */
  readonly now: number;
};

export function JobRow({ job, account, social, fileSrc, openUrl, now }: JobRowProps) {
  const name = account?.name ?? platformName(job.platform);
  const share = job.state === 'done' ? 1 : job.size > 0 ? job.sent / job.size : 0;
  const notes = Array.isArray(job.notes) ? job.notes.filter((n): n is string => typeof n === 'string') : [];
  return (
    <li className="m-posts-job" data-job={job.id}>
      {account ? <Avatar account={account} fileSrc={fileSrc} size={30} /> : <PlatformSign platform={job.platform} size={20} />}
      <span className="m-posts-job__name">{name}</span>
      <span className="m-posts-job__state">{jobStateText(job, now)}</span>
      <span
        className={job.state === 'processing' ? 'm-posts-job__bar m-busy' : 'm-posts-job__bar'}
        role="progressbar"
        aria-label={`${name} upload`}
        {...(job.state === 'processing' ? {} : { 'aria-valuenow': Math.round(share * 100), 'aria-valuemin': 0, 'aria-valuemax': 100 })}
      >
        <span style={{ width: `${Math.round(share * 100)}%` }} />
      </span>
      {notes.map((note, i) => (
        <span key={i} className="m-posts-job__note">
          {note}
        </span>
      ))}
      <span className="m-posts-job__actions">
        {jobActions(job).map((action) => (
          <Button
            key={action.label}
            size="s"
            variant="ghost"
            onClick={() => (action.kind === 'open' ? openUrl(action.url) : void social.control(job.id, action.action).catch(() => undefined))}
          >
            {action.label}
          </Button>
        ))}
      </span>
    </li>
  );
}
