// The social commands and the one store every publishing screen shares, made once per page, with
// the one listener for the back end's notice about the kept upload list.
import type { Social } from '../backend/social';
import { createSocialStore, type SocialStore } from './store';

export type SocialServices = {
  readonly api: Social;
  readonly store: SocialStore;
};

export type SocialServicesOptions = {
  /** Milliseconds. */
  readonly clock?: () => number;
  /** Shows a sentence from the back end to the user, wherever the app is. */
  readonly notify?: (message: string) => void;
};

export function createSocialServices(api: Social, options: SocialServicesOptions = {}): SocialServices {
  const { clock = Date.now, notify } = options;
  if (notify) {
    // The back end tells this once, perhaps at start-up before any social screen is shown, so the
    // page listens from the start and for the whole run.
    void api.onUploadNotice((payload) => {
      const message: unknown = (payload as { message?: unknown } | null)?.message;
      if (typeof message === 'string' && message.trim() !== '') notify(message);
    });
  }
  return { api, store: createSocialStore(api, clock) };
}
