// A post's picture, for the Posts screen and its sheets; the platform's sign and the account's
// picture are the publishing screens' own (social/Avatar).
import type { Post } from '../backend/types';
import { Icon } from '../kit';
import { pictureSrc } from '../social/Avatar';

export function Thumb({ post, fileSrc, large }: { readonly post: Post; readonly fileSrc: (path: string) => string; readonly large?: boolean }) {
  const className = ['m-posts-thumb', post.vertical && 'm-posts-thumb--tall', large && 'm-posts-thumb--large'].filter(Boolean).join(' ');
  return <span className={className}>{post.thumb ? <img src={pictureSrc(fileSrc, post.thumb)} alt="" /> : <Icon name="film" size={large ? 32 : 16} />}</span>;
}
