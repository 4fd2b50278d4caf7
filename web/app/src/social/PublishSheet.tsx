// The start of the publish sheet: choose accounts, write the shared words, see each platform's
// checks, and publish. What is checked is what is sent: both come from buildRequest.
import { useState } from 'react';
import { errorMessage } from '../backend/errors';
import type { Platform, SocialAccount, Target } from '../backend/types';
import { Button } from '../kit/controls';
import { useStore } from '../kit/store';
import { blocks, checkPost, type FileFacts } from './checks';
import { LIMITS, PLATFORMS } from './limits';
import { buildRequest, type PlatformChoices, type SharedWords } from './request';
import type { SocialStore } from './store';

export function publishLabel(chosen: readonly SocialAccount[], scheduling: boolean, starting: boolean): string {
  if (starting) return 'Starting';
  if (chosen.length === 0) return 'Choose where to post';
  const verb = scheduling ? 'Schedule' : 'Publish';
  return `${verb} to ${chosen.length === 1 ? chosen[0]!.name : `${chosen.length} accounts`}`;
}

const PRIVACY_CHOICES: Partial<Record<Platform, readonly (readonly [string, string])[]>> = {
  youtube: [
    ['public', 'Public'],
    ['unlisted', 'Unlisted'],
    ['private', 'Private'],
  ],
  tiktok: [
    ['', 'Choose'],
    ['PUBLIC_TO_EVERYONE', 'Everyone'],
    ['MUTUAL_FOLLOW_FRIENDS', 'Friends'],
    ['FOLLOWER_OF_CREATOR', 'Followers'],
    ['SELF_ONLY', 'Only me'],
  ],
  linkedin: [
    ['PUBLIC', 'Anyone'],
    ['CONNECTIONS', 'Connections'],
  ],
};

export type PublishSheetProps = {
  readonly social: SocialStore;
  readonly file: string;
  /** Null while unknown or when the probe failed: then only the words are checked. */
  readonly facts: FileFacts | null;
  /** The platforms chosen in the export dialog; their accounts start selected. */
  readonly platforms: readonly Platform[];
  /** Unix seconds. */
  readonly now: () => number;
  readonly onPublished: (ids: readonly string[]) => void;
};

export function PublishSheet({ social, file, facts, platforms, now, onPublished }: PublishSheetProps) {
  const state = useStore(social.store);
  const [picked, setPicked] = useState<ReadonlySet<string> | null>(null);
  const [words, setWords] = useState<SharedWords>({ title: '', caption: '', hashtags: '', publishAt: null });
  const [choices, setChoices] = useState<Partial<Record<Platform, PlatformChoices>>>({});
  const [starting, setStarting] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const selected = picked ?? new Set(state.accounts.filter((a) => platforms.includes(a.platform) && !a.needsReconnect).map((a) => a.key));
  const chosen = state.accounts.filter((a) => selected.has(a.key) && !a.needsReconnect);
  const chosenPlatforms = PLATFORMS.filter((p) => chosen.some((a) => a.platform === p));
  const cover = { index: 1, duration: facts?.duration ?? 0 };
  const requestFor = (p: Platform) => buildRequest(p, words, choices[p] ?? {}, cover);
  const issues = new Map(chosenPlatforms.map((p) => [p, checkPost(p, facts, requestFor(p), { now: now() })] as const));
  const blocked = [...issues.values()].some(blocks);

  const toggle = (key: string) => {
    const next = new Set(selected);
    if (!next.delete(key)) next.add(key);
    setPicked(next);
  };
  const choose = (p: Platform, change: PlatformChoices) => setChoices((c) => ({ ...c, [p]: { ...c[p], ...change } }));

  async function publish() {
    setStarting(true);
    setError(null);
    const targets: Target[] = chosen.map((a) => ({ account: a.key, request: requestFor(a.platform) }));
    try {
      const jobs = await social.publish(file, targets);
      onPublished(jobs.map((j) => j.id));
    } catch (e) {
      setError(errorMessage(e));
    } finally {
      setStarting(false);
    }
  }

  const text = (label: string, key: 'title' | 'caption' | 'hashtags', placeholder: string) => (
    <input aria-label={label} placeholder={placeholder} value={words[key]} onChange={(e) => setWords({ ...words, [key]: e.target.value })} />
  );

  return (
    <div className="m-publish" role="dialog" aria-label="Publish">
      <h2>Publish</h2>
      <fieldset aria-label="Post to">
        {state.accounts.map((a) => (
          <label key={a.key} data-tooltip={a.needsReconnect ? 'Connect this account again in Accounts' : undefined}>
            <input type="checkbox" checked={selected.has(a.key) && !a.needsReconnect} disabled={a.needsReconnect} onChange={() => toggle(a.key)} />
            {a.name} {LIMITS[a.platform].name}
            {a.needsReconnect ? ' Connect again' : a.handle ? ` · ${a.handle}` : ''}
          </label>
        ))}
      </fieldset>
      {text('Title', 'title', 'What it is')}
      {text('Caption', 'caption', 'Say something about it')}
      {text('Hashtags', 'hashtags', 'travel porto summer')}
      {chosenPlatforms.map((p) => {
        const found = issues.get(p) ?? [];
        const privacy = PRIVACY_CHOICES[p];
        return (
          <section key={p} aria-label={LIMITS[p].name} data-ready={!blocks(found)}>
            <h3>
              {LIMITS[p].name} {blocks(found) ? 'Needs a change' : 'Ready'}
            </h3>
            {privacy && (
              <select aria-label={p === 'linkedin' ? 'Who can see it' : 'Who can watch'} value={requestFor(p).privacy} onChange={(e) => choose(p, { privacy: e.target.value })}>
                {privacy.map(([value, label]) => (
                  <option key={value} value={value}>
                    {label}
                  </option>
                ))}
              </select>
            )}
            <ul>
              {found.map((i) => (
                <li key={i.text} className={i.level === 'block' ? 'm-error' : `m-${i.level}`}>
                  {i.text}
                </li>
              ))}
            </ul>
            {!blocks(found) && <p>{`Ready for ${LIMITS[p].name}.`}</p>}
          </section>
        );
      })}
      <footer>
        {error && <p role="alert">{error}</p>}
        <Button variant="primary" disabled={chosen.length === 0 || blocked || starting} onClick={() => void publish()}>
          {publishLabel(chosen, words.publishAt !== null, starting)}
        </Button>
      </footer>
    </div>
  );
}
