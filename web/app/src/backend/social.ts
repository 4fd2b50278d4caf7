// The publishing screens' way to the social commands, with the same conventions as the facade.

import { subscribe, type Transport, type Unlisten } from './transport';
import type {
  JobView,
  Platform,
  PostCache,
  ProviderInfo,
  SocialAccount,
  SocialOptions,
  Target,
  UploadAction,
  UploadNotice,
} from './types';

export function createSocial(transport: Transport) {
  const call = <T>(command: string, args: object = {}): Promise<T> => transport.invoke(command, args) as Promise<T>;
  return {
    providers: (): Promise<ProviderInfo[]> => call('social_providers'),
    accounts: (): Promise<SocialAccount[]> => call('social_accounts'),
    connect: (platform: Platform): Promise<SocialAccount[]> => call('social_connect', { platform }),
    disconnect: (key: string): Promise<SocialAccount[]> => call('social_disconnect', { key }),
    options: (key: string): Promise<SocialOptions> => call('social_options', { key }),
    publish: (file: string, targets: readonly Target[]): Promise<JobView[]> => call('social_publish', { file, targets }),
    uploads: (): Promise<JobView[]> => call('social_uploads'),
    control: (id: string, action: UploadAction): Promise<null> => call('social_upload_control', { id, action }),
    posts: (): Promise<PostCache> => call('social_posts'),
    refresh: (account?: string | null): Promise<PostCache> => call('social_refresh', { account: account ?? null }),
    siblingPath: (path: string, suffix: string, extension: string): Promise<string> =>
      call('social_sibling_path', { path, suffix, extension }),
    onUpload: (callback: (job: JobView) => void): Promise<Unlisten> => subscribe(transport, 'social-upload', callback),
    onUploadNotice: (callback: (notice: UploadNotice) => void): Promise<Unlisten> => subscribe(transport, 'social-upload-notice', callback),
  };
}

export type Social = ReturnType<typeof createSocial>;
