// The social commands and the one store every publishing screen shares, made once per page.
import type { Social } from '../backend/social';
import { createSocialStore, type SocialStore } from './store';

export type SocialServices = {
  readonly api: Social;
  readonly store: SocialStore;
};

export function createSocialServices(api: Social, clock: () => number = Date.now): SocialServices {
  return { api, store: createSocialStore(api, clock) };
}
