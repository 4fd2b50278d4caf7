// The social accounts and upload jobs as every publishing screen sees them. Only these operations
// change the store; after the first load it follows the back end's upload events for the run.
import { errorCode, errorMessage } from '../backend/errors';
import type { Social } from '../backend/social';
import type { JobView, Platform, PostCache, ProviderInfo, SocialAccount, Target, UploadAction } from '../backend/types';
import { createStore, type Store } from '../kit/store';

export type SocialState = {
  readonly loaded: boolean;
  readonly providers: readonly ProviderInfo[];
  readonly accounts: readonly SocialAccount[];
  /** Newest first. */
  readonly jobs: readonly JobView[];
  readonly cache: PostCache;
  readonly refreshing: boolean;
  readonly connecting: Platform | null;
  readonly connectError: { readonly platform: Platform; readonly message: string } | null;
};

export type SocialBackend = Pick<
  Social,
  'providers' | 'accounts' | 'connect' | 'disconnect' | 'publish' | 'uploads' | 'control' | 'posts' | 'refresh' | 'onUpload'
>;

const EMPTY_CACHE: PostCache = { posts: [], refreshed: {}, notes: {} };

/** The job list with each of `jobs` replacing the one with its id; new ones go first, in their order. */
export function mergeJobs(list: readonly JobView[], jobs: readonly JobView[]): readonly JobView[] {
  if (jobs.length === 0) return list;
  const byId = new Map(jobs.map((j) => [j.id, j]));
  const replaced = list.map((j) => byId.get(j.id) ?? j);
  const known = new Set(list.map((j) => j.id));
  return [...jobs.filter((j) => !known.has(j.id)), ...replaced];
}

export function createSocialStore(backend: SocialBackend, clock: () => number = Date.now) {
  const store: Store<SocialState> = createStore<SocialState>({
    loaded: false,
    providers: [],
    accounts: [],
    jobs: [],
    cache: EMPTY_CACHE,
    refreshing: false,
    connecting: null,
    connectError: null,
  });
  let loading: Promise<void> | null = null;

  const reloadPosts = async () => {
    const cache = await backend.posts();
    store.set((s) => ({ ...s, cache }));
  };

  function heard(job: JobView) {
    const before = store.get().jobs.find((j) => j.id === job.id);
    store.set((s) => ({ ...s, jobs: mergeJobs(s.jobs, [job]) }));
    // A newly finished upload is a new post: the cache learns of it only by asking again.
    if (job.state === 'done' && before?.state !== 'done') void reloadPosts().catch(() => undefined);
  }

  async function loadOnce(): Promise<void> {
    const [providers, accounts, jobs, cache] = await Promise.all([
      backend.providers(),
      backend.accounts(),
      backend.uploads(),
      backend.posts(),
    ]);
    store.set((s) => ({ ...s, loaded: true, providers, accounts, jobs: mergeJobs(jobs, s.jobs), cache }));
    await backend.onUpload(heard);
  }

  return {
    store,
    get: store.get,
    /** Loads once; a failed load may be tried again. */
    load(): Promise<void> {
      loading ??= loadOnce().catch((e: unknown) => {
        loading = null;
        throw e;
      });
      return loading;
    },
    async connect(platform: Platform): Promise<void> {
      store.set((s) => ({ ...s, connecting: platform, connectError: null }));
      try {
        await backend.connect(platform);
        const accounts = await backend.accounts();
        store.set((s) => ({ ...s, accounts }));
      } catch (e) {
        // Giving up in the browser is the user's own choice: nothing to tell them.
        if (errorCode(e) !== 'cancelled') store.set((s) => ({ ...s, connectError: { platform, message: errorMessage(e) } }));
      } finally {
        store.set((s) => ({ ...s, connecting: null }));
      }
    },
    /** A failure reaches the caller, which shows it beside the account. */
    async disconnect(key: string): Promise<void> {
      const accounts = await backend.disconnect(key);
      store.set((s) => ({ ...s, accounts }));
      await reloadPosts();
    },
    async refresh(stale?: number): Promise<void> {
      const s = store.get();
      if (s.refreshing || s.accounts.length === 0) return;
      if (stale !== undefined) {
        const oldest = Math.min(...s.accounts.map((a) => s.cache.refreshed[a.key] ?? 0));
        // The cache keeps Unix seconds.
        if (clock() / 1000 - oldest < stale * 60) return;
      }
      store.set((x) => ({ ...x, refreshing: true }));
      try {
        const cache = await backend.refresh();
        store.set((x) => ({ ...x, cache }));
      } finally {
        store.set((x) => ({ ...x, refreshing: false }));
      }
    },
    /** Starts the uploads; a failure reaches the caller and no job is added. */
    async publish(file: string, targets: readonly Target[]): Promise<readonly JobView[]> {
      const jobs = await backend.publish(file, targets);
      store.set((s) => ({ ...s, jobs: mergeJobs(s.jobs, jobs) }));
      return jobs;
    },
    async control(id: string, action: UploadAction): Promise<void> {
      await backend.control(id, action);
      if (action === 'forget') store.set((s) => ({ ...s, jobs: s.jobs.filter((j) => j.id !== id) }));
    },
  };
}

export type SocialStore = ReturnType<typeof createSocialStore>;

let shared: SocialStore | null = null;

/** The run's one social store, made on first use, so every screen sees the same accounts and jobs. */
export function sharedSocialStore(backend: SocialBackend): SocialStore {
  shared ??= createSocialStore(backend);
  return shared;
}
