// The Posts screen as the shell loads it: over the loaded facade and the run's social store.
import { fileSrc, social } from '../backend';
import type { ScreenProps } from '../root/Root';
import { sharedSocialStore } from '../social/store';
import { PostsScreen } from './PostsScreen';

export default function Posts({ app }: ScreenProps) {
  // The publishing screens' store when the app has one, so that both see the same accounts and jobs.
  return <PostsScreen app={app} social={app.social?.store ?? sharedSocialStore(social)} fileSrc={fileSrc} />;
}
