// The words of the selected title, for the simpler workspace, which has no inspector: without it a
// title added there could never be changed. The same edit as the inspector's text box.
import { changeClip, findClip } from '@mirvane/engine';
import { useStore } from '../../kit/store';
import type { ActionDeps } from '../../editor/actions/deps';
import { TitleTextBox } from '../../editor/inspector/TitleTextBox';

export function TitleWords({ deps }: { readonly deps: ActionDeps }) {
  const { editor } = deps;
  const project = useStore(editor.store, (s) => s.project);
  const first = useStore(editor.store, (s) => (s.selection.length === 1 ? s.selection[0] : undefined));
  const clip = project && first !== undefined ? findClip(project, first)?.clip : undefined;
  const text = clip?.text;
  if (!clip || !text) return null;
  return (
    <div className="m-adjust__group" role="group" aria-label="Words">
      <h3 className="m-adjust__title">Words</h3>
      <TitleTextBox
        value={text.text}
        onText={(value) =>
          editor.apply((p) => changeClip(p, { clipId: clip.id, fields: { text: { ...text, text: value } } }), 'Edit text', `text:${clip.id}`)}
      />
    </div>
  );
}
