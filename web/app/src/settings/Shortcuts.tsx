// The keyboard shortcuts section: the presets, a search over actions and keys, and one row per
// command whose key button records a new key. While a row records, every key press in the window
// comes here first and goes nowhere else.
import { useEffect, useState } from 'react';
import { COMMANDS, GROUPS, keyLabel, normaliseKey, type Command } from '../commands';
import { Button, Icon, IconButton, SearchField, Segmented, useStore } from '../kit';
import type { App } from '../root/app';
import { KEY_PRESETS, keysUnder, matchingPreset, presetKeyMap, recordKey, resetKey, type PresetId } from './keymap';
import { Row } from './rows';

const MODIFIER_KEYS = new Set(['Meta', 'Control', 'Alt', 'Shift']);

export interface ShortcutsProps {
  readonly app: App;
  readonly recording: string | null;
  readonly setRecording: (id: string | null) => void;
}

export function Shortcuts({ app, recording, setRecording }: ShortcutsProps) {
  const custom = useStore(app.prefs.store, (p) => p.keys);
  const [query, setQuery] = useState('');
  const [lost, setLost] = useState<string | null>(null);
  const matching = matchingPreset(custom);
  const label = (key: string) => keyLabel(key, app.mac);

  useEffect(() => {
    if (recording === null) return;
    const onKey = (event: KeyboardEvent) => {
      event.preventDefault();
      event.stopImmediatePropagation();
      if (MODIFIER_KEYS.has(event.key)) return;
      if (event.key === 'Escape') {
        setRecording(null);
        return;
      }
      const result = recordKey(app.prefs.get().keys, recording, normaliseKey(event));
      app.prefs.set('keys', result.keys);
      setLost(result.loser);
      setRecording(null);
    };
    window.addEventListener('keydown', onKey, { capture: true });
    return () => window.removeEventListener('keydown', onKey, { capture: true });
  }, [app, recording, setRecording]);

  // Leaving the section mid-recording must not leave the window's keys captured.
  useEffect(() => () => setRecording(null), [setRecording]);

  const choose = (id: PresetId | 'custom') => {
    const preset = KEY_PRESETS.find((p) => p.id === id);
    if (!preset) return;
    app.prefs.set('keys', presetKeyMap(preset));
    setLost(null);
    app.notices.toast(`Keys now follow ${preset.name}.`, { tone: 'success' });
  };

  const resetAll = () => {
    app.prefs.set('keys', {});
    setLost(null);
    app.notices.toast('Shortcuts are back to the defaults.', { tone: 'success' });
  };

  const needle = query.trim().toLowerCase();
  const matches = (c: Command) => c.label.toLowerCase().includes(needle) || keysUnder(c, custom).some((k) => label(k).toLowerCase().includes(needle));

  return (
    <>
      <Row label="Keys like" hint="Uses the keys of the editor you know for the actions Mirvane shares with it">
        <Segmented<PresetId | 'custom'>
          label="Keys like"
          options={[...KEY_PRESETS.map((p) => ({ value: p.id, label: p.name })), ...(matching ? [] : [{ value: 'custom' as const, label: 'Your own' }])]}
          value={matching?.id ?? 'custom'}
          onChange={choose}
        />
      </Row>
      <div className="m-settings__tools">
        <SearchField value={query} onChange={setQuery} placeholder="Search actions or keys" />
        <Button onClick={resetAll}>Reset all</Button>
      </div>
      {GROUPS.map((group) => {
        const commands = COMMANDS.filter((c) => c.group === group && matches(c));
        if (commands.length === 0) return null;
        return (
          <div key={group} className="m-settings__group" role="group" aria-label={group}>
            <h2 className="m-settings__group-title">{group}</h2>
            {commands.map((c) => {
              const keys = keysUnder(c, custom);
              const on = recording === c.id;
              return (
                <div key={c.id} className="m-settings__row m-settings__command" data-command={c.id}>
                  <span className="m-settings__text">
                    <span className="m-settings__label">
                      {c.icon && <Icon name={c.icon} size={16} />} {c.label}
                    </span>
                    {lost === c.id && <span className="m-settings__hint m-settings__warn">Its keys went to another action</span>}
                  </span>
                  <span className="m-settings__control">
                    {Object.hasOwn(custom, c.id) && (
                      <IconButton
                        label="Back to the default"
                        icon="undo"
                        size="s"
                        onClick={() => {
                          app.prefs.set('keys', resetKey(app.prefs.get().keys, c.id));
                          if (lost === c.id) setLost(null);
                        }}
                      />
                    )}
                    <button
                      type="button"
                      className="m-settings__keys"
                      aria-pressed={on}
                      data-tooltip={on ? 'Press the new keys, or Esc to stop' : 'Click to change'}
                      onClick={() => setRecording(on ? null : c.id)}
                    >
                      {on ? 'Press keys' : keys.length === 0 ? 'None' : keys.slice(0, 2).map((k) => <kbd key={k}>{label(k)}</kbd>)}
                    </button>
                  </span>
                </div>
              );
            })}
          </div>
        );
      })}
    </>
  );
}
