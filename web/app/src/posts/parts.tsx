// Small pieces the Posts screen and its sheets share: a platform's sign, a post's picture and an
// account's picture.
import type { Platform, Post, SocialAccount } from '../backend/types';
import { Icon, type AnyIconName } from '../kit';
import { initials } from '../account/store';
import { pictureSrc } from '../social/Avatar';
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
