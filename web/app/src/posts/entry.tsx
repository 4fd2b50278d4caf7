// The Posts screen as the shell loads it: over the loaded facade and the run's social store.
import { fileSrc, social } from '../backend';
import type { ScreenProps } from '../root/Root';
import { sharedSocialStore } from '../social/store';
import { PostsScreen } from './PostsScreen';

export default function Posts({ app }: ScreenProps) {
  return <PostsScreen app={app} social={sharedSocialStore(social)} fileSrc={fileSrc} />;
}
