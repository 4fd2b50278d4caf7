// An account's picture, or its initials, with the platform's sign as a badge.
import { initials } from '../account/store';
import type { Platform, SocialAccount } from '../backend/types';
import { Icon } from '../kit/icons';
import { LIMITS, PLATFORM_ICONS } from './limits';

/** A picture's address: a `data:` address as it is, a file through the media server. */
export const pictureSrc = (fileSrc: (path: string) => string, picture: string): string =>
  picture.startsWith('data:') ? picture : fileSrc(picture);

export interface PlatformSignProps {
  readonly platform: Platform;
  readonly size?: number;
  /** Names the platform to assistive technology, where no text beside the sign says it. */
  readonly named?: boolean;
}

export function PlatformSign({ platform, size = 16, named = false }: PlatformSignProps) {
  return <Icon name={PLATFORM_ICONS[platform]} size={size} className="m-social-sign" {...(named ? { label: LIMITS[platform].name } : {})} />;
}

export interface AccountAvatarProps {
  readonly account: SocialAccount;
  readonly size: number;
  readonly fileSrc: (path: string) => string;
  /** The platform's sign in the corner; left off where the platform is written beside. */
  readonly badge?: boolean;
}

export function AccountAvatar({ account, size, fileSrc, badge = true }: AccountAvatarProps) {
  return (
    <span className="m-social-avatar" data-platform={account.platform} style={{ width: size, height: size }}>
      {account.avatar ? <img src={pictureSrc(fileSrc, account.avatar)} alt="" width={size} height={size} /> : initials({ name: account.name, email: '' })}
      {badge && (
        <span className="m-social-avatar__badge">
          <PlatformSign platform={account.platform} size={Math.round(size / 2)} />
        </span>
      )}
    </span>
  );
}
