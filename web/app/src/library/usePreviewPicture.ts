// A tile's preview picture: the tile wants its key while it is on screen and shows the picture
// when it comes, a grey placeholder (null) until then.
import { useEffect, useState } from 'react';
import { previewKey, type PreviewJob, type PreviewPictures } from './previewPictures';

export function usePreviewPicture(pictures: PreviewPictures | null, job: PreviewJob | null): string | null {
  const key = job ? previewKey(job) : null;
  const [shown, setShown] = useState<{ readonly key: string; readonly picture: string | null } | null>(null);
  useEffect(() => {
    if (!pictures || !job || key === null) return;
    let live = true;
    pictures.want(key);
    void pictures.get(job).then((picture) => {
      if (live) setShown({ key, picture });
    });
    return () => {
      live = false;
      pictures.release(key);
    };
    // The key names the job whole; a new job object for the same key asks nothing new.
  }, [pictures, key]);
  if (key === null) return null;
  return shown?.key === key ? shown.picture : (pictures?.peek(key) ?? null);
}
