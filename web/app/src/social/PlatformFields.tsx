// One platform's tab in the publish sheet: its own fields and its checks. The tab only shows and
// changes the platform's choices; the sheet builds the request from them.
import type { NamedChoice, Platform, PostRequest, TikTokOptions, YouTubeOptions } from '../backend/types';
import { Button, Segmented, Switch } from '../kit/controls';
import { Icon } from '../kit/icons';
import { blocks, captionLength, platformHashtags, type Issue } from './checks';
import { LIMITS } from './limits';
import type { PlatformChoices } from './request';

/** A platform's choices in the sheet: the request's own plus what only the page keeps. */
export type TabChoices = PlatformChoices & {
  /** TikTok: "It promotes a brand, product or service". */
  readonly promotes?: boolean;
  /** YouTube: "Use the cover as the thumbnail"; on unless turned off. */
  readonly coverThumbnail?: boolean;
};

/** Where a platform's re-export stands. */
export type FitState =
  | { readonly kind: 'running'; readonly fraction: number }
  | { readonly kind: 'done'; readonly file: string }
  | { readonly kind: 'failed'; readonly message: string };

export const TIKTOK_PRIVACY = [
  ['PUBLIC_TO_EVERYONE', 'Everyone'],
  ['MUTUAL_FOLLOW_FRIENDS', 'Friends'],
  ['FOLLOWER_OF_CREATOR', 'Followers'],
  ['SELF_ONLY', 'Only me'],
] as const;
const YOUTUBE_PRIVACY = [
  ['public', 'Public'],
  ['unlisted', 'Unlisted'],
  ['private', 'Private'],
] as const;
const LINKEDIN_PRIVACY = [
  ['PUBLIC', 'Anyone'],
  ['CONNECTIONS', 'Connections'],
] as const;
const PEOPLE_AND_BLOGS: readonly NamedChoice[] = [{ id: '22', name: 'People and blogs' }];

/** A labelled drop-down whose values are the platform's own texts. */
function Choice({ label, value, options, onChange }: { label: string; value: string; options: readonly (readonly [string, string])[]; onChange: (value: string) => void }) {
  return (
    <label className="m-publish__field">
      <span>{label}</span>
      <select aria-label={label} value={value} onChange={(e) => onChange(e.target.value)}>
        {options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export type PlatformTabProps = {
  readonly platform: Platform;
  readonly choices: TabChoices;
  readonly change: (change: TabChoices) => void;
  /** The request as it will be sent, for the counter. */
  readonly request: PostRequest;
  /** The shared caption, which an own caption starts from. */
  readonly sharedCaption: string;
  readonly youtube?: YouTubeOptions | undefined;
  readonly tiktok?: TikTokOptions | undefined;
  /** Facebook: whether the file as it is would pass as a Reel; null while unknown. */
  readonly reelFits: boolean | null;
  readonly issues: readonly Issue[];
  readonly fit: FitState | undefined;
  readonly fittedName: string | undefined;
  readonly canFit: boolean;
  readonly onFit: () => void;
};

export function PlatformTab(props: PlatformTabProps) {
  const { platform, choices, change, request } = props;
  const l = LIMITS[platform];
  const own = choices.ownCaption ?? null;
  const counter =
    `${captionLength(platform, request)} / ${l.captionMax.toLocaleString('en-US')}` +
    (l.maxHashtags !== null ? ` · ${platformHashtags(platform, request.caption ?? '')} hashtags` : '');
  return (
    <section className="m-publish__tab" role="tabpanel" aria-label={l.name}>
      <OwnFields {...props} />
      <Switch label={`Own caption for ${l.name}`} checked={own !== null} onChange={(on) => change({ ownCaption: on ? props.sharedCaption : null })} />
      {own !== null && (
        <textarea rows={3} aria-label={`Caption for ${l.name}`} value={own} onChange={(e) => change({ ownCaption: e.target.value })} />
      )}
      <p className="m-publish__counter">{counter}</p>
      {platform === 'tiktok' && (
        <p className="m-publish__note">{`By posting, you agree to TikTok's Music Usage Confirmation${choices.brandContent ? ' and Branded Content Policy' : ''}.`}</p>
      )}
      <CheckPanel {...props} />
    </section>
  );
}

function OwnFields({ platform, choices, change, request, youtube, tiktok, reelFits }: PlatformTabProps) {
  switch (platform) {
    case 'youtube': {
      const categories = youtube?.categories.length ? youtube.categories : PEOPLE_AND_BLOGS;
      return (
        <>
          <Choice label="Who can watch" value={request.privacy ?? ''} options={YOUTUBE_PRIVACY} onChange={(privacy) => change({ privacy })} />
          <Choice label="Category" value={request.categoryId ?? '22'} options={categories.map((c) => [c.id, c.name] as const)} onChange={(categoryId) => change({ categoryId })} />
          <Choice
            label="Playlist"
            value={request.playlistId ?? ''}
            options={[['', 'None'], ...(youtube?.playlists ?? []).map((p) => [p.id, p.name] as const)]}
            onChange={(playlistId) => change({ playlistId })}
          />
          <Segmented
            label="Made for children"
            options={[
              { value: 'no', label: 'No' },
              { value: 'yes', label: 'Yes' },
            ]}
            value={request.madeForKids ? 'yes' : 'no'}
            onChange={(v) => change({ madeForKids: v === 'yes' })}
          />
          <Switch
            label="Use the cover as the thumbnail"
            hint="Needs a verified YouTube account"
            checked={choices.coverThumbnail ?? true}
            onChange={(on) => change({ coverThumbnail: on })}
          />
        </>
      );
    }
    case 'tiktok': {
      const offered = tiktok?.privacyOptions.length ? TIKTOK_PRIVACY.filter(([v]) => tiktok.privacyOptions.includes(v)) : TIKTOK_PRIVACY;
      const onlyMe = offered.length === 1 && offered[0]![0] === 'SELF_ONLY';
      const interaction = (label: string, key: 'disableComment' | 'disableDuet' | 'disableStitch', off: boolean | undefined) => (
        <Switch label={label} checked={!(request[key] ?? false)} disabled={off ?? false} onChange={(on) => change({ [key]: !on })} />
      );
      return (
        <>
          {tiktok?.nickname && <p>{`Posting as ${tiktok.nickname}`}</p>}
          <Switch label="Send to my TikTok inbox as a draft" hint="Finish and post it in the TikTok app" checked={request.draft ?? false} onChange={(draft) => change({ draft })} />
          {!request.draft && (
            <>
              <Choice label="Who can watch" value={request.privacy ?? ''} options={[['', 'Choose'], ...offered]} onChange={(privacy) => change({ privacy })} />
              {onlyMe && <p className="m-publish__note">Until TikTok approves Mirvane, posts are visible only to you.</p>}
            </>
          )}
          {interaction('Comments', 'disableComment', tiktok?.commentDisabled)}
          {interaction('Duet', 'disableDuet', tiktok?.duetDisabled)}
          {interaction('Stitch', 'disableStitch', tiktok?.stitchDisabled)}
          <Switch
            label="It promotes a brand, product or service"
            checked={choices.promotes ?? false}
            onChange={(on) => change(on ? { promotes: true } : { promotes: false, brandOrganic: false, brandContent: false })}
          />
          {choices.promotes && (
            <>
              <Switch label="Your brand" checked={request.brandOrganic ?? false} onChange={(brandOrganic) => change({ brandOrganic })} />
              <Switch label="Branded content" hint="Paid partnership" checked={request.brandContent ?? false} onChange={(brandContent) => change({ brandContent })} />
            </>
          )}
        </>
      );
    }
    case 'instagram':
      return <Switch label="Also show it in the feed" checked={request.shareToFeed ?? true} onChange={(shareToFeed) => change({ shareToFeed })} />;
    case 'facebook':
      return (
        <Switch
          label="Post as a Reel"
          {...(reelFits === false ? { hint: 'Reels are vertical and 3 to 90 seconds' } : {})}
          checked={request.asReel ?? false}
          onChange={(asReel) => change({ asReel })}
        />
      );
    case 'linkedin':
      return <Choice label="Who can see it" value={request.privacy ?? 'PUBLIC'} options={LINKEDIN_PRIVACY} onChange={(privacy) => change({ privacy })} />;
    case 'x':
      return null;
    default: {
      const never: never = platform;
      return never;
    }
  }
}

function CheckPanel({ platform, issues, fit, fittedName, canFit, onFit }: PlatformTabProps) {
  const name = LIMITS[platform].name;
  return (
    <div className="m-publish__checks" aria-label="Checks">
      <ul>
        {issues.map((i) => (
          <li key={i.text} className={i.level === 'block' ? 'm-error' : `m-publish__${i.level}`}>
            {i.level !== 'block' && <Icon name={i.level === 'warn' ? 'warning' : 'info'} size={14} />}
            {i.text}
          </li>
        ))}
      </ul>
      {!blocks(issues) && fit === undefined && <p>{`Ready for ${name}.`}</p>}
      {fit?.kind === 'running' && (
        <>
          <p>{`Making a ${name} version, ${Math.round(fit.fraction * 100)}%`}</p>
          <div
            className="m-publish__bar"
            role="progressbar"
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(fit.fraction * 100)}
            style={{ ['--m-upload-percent' as string]: `${Math.round(fit.fraction * 100)}%` }}
          />
        </>
      )}
      {fit?.kind === 'done' && <p>{`Using a version made for ${name}: ${fittedName ?? fit.file}`}</p>}
      {fit?.kind === 'failed' && (
        <p className="m-error" role="alert">
          {fit.message}
        </p>
      )}
      {canFit && (
        <Button size="s" onClick={onFit}>
          Make it fit
        </Button>
      )}
    </div>
  );
}

/** "Make it fit" is offered when some issue can be fixed by a re-export and no blocking file issue can't. */
export function fitOffered(issues: readonly Issue[]): boolean {
  return issues.some((i) => i.fixable) && issues.every((i) => !(i.level === 'block' && i.media && !i.fixable));
}
