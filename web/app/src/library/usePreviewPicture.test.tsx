// @vitest-environment happy-dom
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { createPreviewPictures, type PreviewJob } from './previewPictures';
import { usePreviewPicture } from './usePreviewPicture';
import type { PreviewPictures } from './previewPictures';
import { useDomRoot } from '../testing/domRoot.test-helper';

const dom = useDomRoot();

function Tile({ pictures, job }: { readonly pictures: PreviewPictures; readonly job: PreviewJob }) {
  const picture = usePreviewPicture(pictures, job);
  return <span className="tile">{picture ?? 'grey'}</span>;
}

describe('a tile’s preview picture', () => {
  it('shows grey until its picture comes, and a tile gone before its turn costs no render', async () => {
    const drawn: string[] = [];
    let release: () => void = () => undefined;
    const gate = new Promise<void>((r) => (release = r));
    const pictures = createPreviewPictures({
      version: '1.4.0',
      yieldToPage: () => gate,
      kv: { kvRead: async () => null, kvWrite: async () => null },
      renderer: {
        render: async (job) => (drawn.push(job.kind === 'effect' ? job.effectId : '?'), `data:image/jpeg;base64,${drawn.length}`),
        sample: async () => 'data:image/jpeg;base64,s',
      },
    });
    const blur: PreviewJob = { kind: 'effect', effectId: 'blur', frame: null };
    const glow: PreviewJob = { kind: 'effect', effectId: 'glow', frame: null };
    act(() =>
      dom.root.render(
        <>
          <Tile pictures={pictures} job={blur} />
          <Tile pictures={pictures} job={glow} />
        </>,
      ),
    );
    expect([...dom.host.querySelectorAll('.tile')].map((e) => e.textContent)).toEqual(['grey', 'grey']);
    dom.render(<Tile pictures={pictures} job={blur} />);
    await act(async () => {
      release();
      for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
    });
    expect(drawn).toEqual(['blur']);
    expect(dom.host.querySelector('.tile')!.textContent).toBe('data:image/jpeg;base64,1');
  });
});
