// The text box of a title's words, shared by the inspector and the simpler workspace's drawers.
export function TitleTextBox({ value, onText }: { readonly value: string; readonly onText: (text: string) => void }) {
  return (
    <textarea
      className="m-insp__text"
      rows={2}
      aria-label="Text"
      value={value}
      // Typing here is words, not shortcuts.
      onKeyDown={(event) => event.stopPropagation()}
      onChange={(event) => onText(event.currentTarget.value)}
    />
  );
}
