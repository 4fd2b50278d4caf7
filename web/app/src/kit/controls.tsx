// Buttons and inputs. Each control is drawn by kit.css from the design tokens; behaviour that can
// be stated without a page (rounding, key steps, formats) lives in numbers.ts.

import {
  useId,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type CSSProperties,
  type KeyboardEvent,
  type PointerEvent,
  type ReactNode,
  type Ref,
} from 'react';
import { Icon, type AnyIconName } from './icons';
import { clampToStep, commitFieldText, fieldDecimals, formatField, sliderKey, splitKeyHint, valueAt } from './numbers';

const cx = (...names: (string | false | null | undefined)[]) => names.filter(Boolean).join(' ');

export type ButtonVariant = 'primary' | 'fire' | 'secondary' | 'ghost' | 'plain' | 'quiet';
export type ButtonSize = 's' | 'm' | 'l' | 'xl';

/** "plain" and "quiet" are older names of secondary and ghost. */
export function buttonVariant(variant: ButtonVariant): 'primary' | 'fire' | 'secondary' | 'ghost' {
  switch (variant) {
    case 'plain':
      return 'secondary';
    case 'quiet':
      return 'ghost';
    case 'primary':
    case 'fire':
    case 'secondary':
    case 'ghost':
      return variant;
    default: {
      const never: never = variant;
      return never;
    }
  }
}

export type ButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> & {
  readonly variant?: ButtonVariant;
  readonly size?: ButtonSize;
  readonly icon?: AnyIconName;
  readonly tooltip?: string;
  readonly kbd?: string;
  readonly type?: 'button' | 'submit';
  readonly ref?: Ref<HTMLButtonElement>;
};

export function Button({ variant = 'secondary', size = 'm', icon, tooltip, kbd, className, children, type = 'button', ...rest }: ButtonProps) {
  const iconSize = size === 'l' || size === 'xl' ? 20 : 16;
  return (
    <button
      type={type}
      className={cx('m-btn', `m-btn--${buttonVariant(variant)}`, `m-btn--${size}`, className)}
      data-tooltip={tooltip}
      data-kbd={kbd}
      {...rest}
    >
      {icon && <Icon name={icon} size={iconSize} />}
      {children !== undefined && children !== null && <span className="m-btn__text">{children}</span>}
    </button>
  );
}

export type IconButtonProps = Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type' | 'children'> & {
  /** The accessible name and tooltip; a trailing key in brackets, as in "Split (S)", becomes the key hint. */
  readonly label: string;
  readonly icon: AnyIconName;
  readonly active?: boolean;
  readonly variant?: ButtonVariant;
  readonly size?: ButtonSize;
  readonly filled?: boolean;
  readonly tooltipSide?: 'top' | 'bottom' | 'right';
  readonly ref?: Ref<HTMLButtonElement>;
};

export function IconButton({ label, icon, active, variant = 'ghost', size = 'm', filled, tooltipSide, className, ...rest }: IconButtonProps) {
  const hint = splitKeyHint(label);
  return (
    <button
      type="button"
      className={cx('m-btn', 'm-icon-btn', `m-btn--${buttonVariant(variant)}`, `m-btn--${size}`, active && 'm-active', className)}
      aria-label={hint.label}
      aria-pressed={active === undefined ? undefined : active}
      data-tooltip={hint.label}
      data-kbd={hint.kbd}
      data-tooltip-side={tooltipSide}
      {...rest}
    >
      <Icon name={icon} size={16} filled={filled} />
    </button>
  );
}

export type SegmentOption<T extends string | number> = {
  readonly value: T;
  readonly label?: string;
  readonly icon?: AnyIconName;
  readonly title?: string;
  readonly kbd?: string;
};

export type SegmentedProps<T extends string | number> = {
  readonly options: readonly SegmentOption<T>[];
  readonly value: T;
  readonly onChange: (value: T) => void;
  readonly full?: boolean;
  readonly label?: string;
  readonly className?: string;
};

export function Segmented<T extends string | number>({ options, value, onChange, full, label, className }: SegmentedProps<T>) {
  const index = Math.max(0, options.findIndex((o) => o.value === value));
  const selected = options.some((o) => o.value === value);
  const style = { '--m-seg-count': options.length, '--m-seg-index': index } as CSSProperties;
  const move = (event: KeyboardEvent<HTMLDivElement>) => {
    const delta = event.key === 'ArrowRight' || event.key === 'ArrowDown' ? 1 : event.key === 'ArrowLeft' || event.key === 'ArrowUp' ? -1 : 0;
    if (delta === 0 || options.length === 0) return;
    event.preventDefault();
    event.stopPropagation();
    const at = (index + delta + options.length) % options.length;
    onChange(options[at]!.value);
    // Focus follows the choice, so the option now chosen is the one read out and the next arrow
    // starts from it.
    event.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')[at]?.focus();
  };
  return (
    <div role="radiogroup" aria-label={label} className={cx('m-seg', full && 'm-seg--full', className)} style={style} onKeyDown={move}>
      {selected && <span className="m-seg__thumb" aria-hidden="true" />}
      {options.map((option, i) => {
        const on = option.value === value;
        return (
          <button
            key={String(option.value)}
            type="button"
            role="radio"
            aria-checked={on}
            aria-label={option.label ? undefined : option.title}
            tabIndex={on || (!selected && i === 0) ? 0 : -1}
            className={cx('m-seg__option', on && 'm-selected')}
            data-tooltip={option.label ? undefined : option.title}
            data-kbd={option.label ? undefined : option.kbd}
            onClick={() => onChange(option.value)}
          >
            {option.icon && <Icon name={option.icon} size={16} />}
            {option.label && <span>{option.label}</span>}
          </button>
        );
      })}
    </div>
  );
}

export type SwitchProps = {
  readonly checked: boolean;
  readonly onChange: (checked: boolean) => void;
  readonly label?: string;
  /** The name read out for a switch without a label of its own (one beside a settings row's text). */
  readonly name?: string;
  readonly hint?: string;
  readonly disabled?: boolean;
  readonly className?: string;
};

export function Switch({ checked, onChange, label, name, hint, disabled, className }: SwitchProps) {
  const hintId = useId();
  return (
    <label className={cx('m-switch', disabled && 'm-disabled', className)}>
      <input
        type="checkbox"
        role="switch"
        className="m-switch__input"
        checked={checked}
        disabled={disabled}
        aria-label={label ? undefined : name}
        aria-describedby={hint ? hintId : undefined}
        onChange={(event) => onChange(event.currentTarget.checked)}
      />
      <span className="m-switch__track" aria-hidden="true">
        <span className="m-switch__thumb" />
      </span>
      {(label || hint) && (
        <span className="m-switch__text">
          {label && <span className="m-switch__label">{label}</span>}
          {hint && (
            <span className="m-switch__hint" id={hintId}>
              {hint}
            </span>
          )}
        </span>
      )}
    </label>
  );
}

export type SliderKeyframes = {
  /** A key sits at the current time. */
  readonly here: boolean;
  readonly onToggle: () => void;
  readonly onPrev?: () => void;
  readonly onNext?: () => void;
};

export type SliderProps = {
  readonly label: string;
  readonly value: number;
  readonly min: number;
  readonly max: number;
  readonly step?: number;
  readonly reset?: number;
  readonly format?: (value: number) => string;
  readonly onChange: (value: number) => void;
  readonly onCommit?: (value: number) => void;
  readonly keyframes?: SliderKeyframes;
  readonly accent?: string;
  readonly compact?: boolean;
  readonly className?: string;
};

export function Slider({ label, value, min, max, step = 0.01, reset, format, onChange, onCommit, keyframes, accent, compact, className }: SliderProps) {
  const track = useRef<HTMLDivElement>(null);
  const dragging = useRef(false);
  const last = useRef(value);
  const held = clampToStep(value, min, max, step);
  const span = max - min || 1;
  const at = (v: number) => ((Math.min(max, Math.max(min, v)) - min) / span) * 100;
  const from = reset ?? min;
  const changed = reset !== undefined && Math.abs(held - reset) > step / 2;
  const show = format ? format(held) : held.toFixed(2);

  const set = (next: number) => {
    last.current = next;
    onChange(next);
  };
  const fromPointer = (event: PointerEvent<HTMLDivElement>) => {
    const box = track.current?.getBoundingClientRect();
    if (!box) return;
    set(valueAt(event.clientX, box, min, max, step));
  };
  const resetNow = () => {
    if (reset === undefined) return;
    const target = clampToStep(reset, min, max, step);
    set(target);
    onCommit?.(target);
  };

  return (
    <div className={cx('m-slider', compact && 'm-slider--compact', className)} style={accent ? ({ '--m-slider-accent': accent } as CSSProperties) : undefined}>
      <div className="m-slider__head">
        <span
          className={cx('m-slider__label', changed && 'm-changed')}
          data-tooltip={reset !== undefined ? 'Double-click to reset' : undefined}
          onDoubleClick={resetNow}
        >
          {label}
        </span>
        <span className="m-slider__value">{show}</span>
        {keyframes && (
          <span className="m-slider__keys">
            <IconButton label="Previous keyframe" icon="chevron-left" size="s" disabled={!keyframes.onPrev} onClick={keyframes.onPrev} />
            <IconButton
              label={keyframes.here ? 'Remove keyframe' : 'Add keyframe'}
              icon="keyframe"
              size="s"
              filled={keyframes.here}
              active={keyframes.here}
              onClick={keyframes.onToggle}
            />
            <IconButton label="Next keyframe" icon="chevron-right" size="s" disabled={!keyframes.onNext} onClick={keyframes.onNext} />
          </span>
        )}
      </div>
      <div
        ref={track}
        className="m-slider__track"
        role="slider"
        tabIndex={0}
        aria-label={label}
        aria-valuemin={min}
        aria-valuemax={max}
        aria-valuenow={held}
        aria-valuetext={show}
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.currentTarget.setPointerCapture?.(event.pointerId);
          dragging.current = true;
          fromPointer(event);
        }}
        onPointerMove={(event) => {
          if (dragging.current) fromPointer(event);
        }}
        onPointerUp={(event) => {
          if (!dragging.current) return;
          dragging.current = false;
          event.currentTarget.releasePointerCapture?.(event.pointerId);
          onCommit?.(last.current);
        }}
        onPointerCancel={() => {
          if (dragging.current) {
            dragging.current = false;
            onCommit?.(last.current);
          }
        }}
        onDoubleClick={resetNow}
        onKeyDown={(event) => {
          const next = sliderKey(event.key, event.shiftKey, held, min, max, step);
          if (next === null) return;
          event.preventDefault();
          event.stopPropagation();
          set(next);
          onCommit?.(next);
        }}
      >
        <span className="m-slider__rail" />
        <span className="m-slider__fill" style={{ left: `${Math.min(at(from), at(held))}%`, width: `${Math.abs(at(held) - at(from))}%` }} />
        {reset !== undefined && reset >= min && reset <= max && <span className="m-slider__mark" style={{ left: `${at(reset)}%` }} />}
        <span className="m-slider__thumb" style={{ left: `${at(held)}%` }} />
      </div>
    </div>
  );
}

export type NumberFieldProps = {
  readonly label: string;
  readonly value: number;
  readonly onChange: (value: number) => void;
  readonly step?: number;
  readonly min?: number;
  readonly max?: number;
  readonly suffix?: string;
  readonly width?: number;
  readonly className?: string;
};

export function NumberField({ label, value, onChange, step = 1, min = -Infinity, max = Infinity, suffix, width = 64, className }: NumberFieldProps) {
  const [pending, setPending] = useState<string | null>(null);
  const drag = useRef<{ x: number; start: number } | null>(null);
  const decimals = fieldDecimals(step);
  const hold = (v: number) => Number(Math.min(max, Math.max(min, v)).toFixed(Math.max(decimals, 6)));
  const commit = (text: string | null) => {
    setPending(null);
    if (text === null) return;
    const next = commitFieldText(text, value, min, max);
    if (next !== value) onChange(next);
  };
  return (
    <label className={cx('m-number', className)}>
      <span
        className="m-number__label"
        data-tooltip="Drag to change"
        onPointerDown={(event) => {
          if (event.button !== 0) return;
          event.preventDefault();
          event.currentTarget.setPointerCapture?.(event.pointerId);
          drag.current = { x: event.clientX, start: value };
        }}
        onPointerMove={(event) => {
          if (!drag.current) return;
          const steps = Math.trunc((event.clientX - drag.current.x) / 2);
          const next = hold(drag.current.start + steps * step);
          if (next !== value) onChange(next);
        }}
        onPointerUp={(event) => {
          drag.current = null;
          event.currentTarget.releasePointerCapture?.(event.pointerId);
        }}
      >
        {label}
      </span>
      <span className="m-number__box" style={{ width }}>
        <input
          className="m-number__input"
          inputMode="decimal"
          spellCheck={false}
          aria-label={label}
          value={pending ?? formatField(value, step)}
          onFocus={(event) => event.currentTarget.select()}
          onChange={(event) => setPending(event.currentTarget.value)}
          onBlur={() => commit(pending)}
          onKeyDown={(event) => {
            event.stopPropagation();
            if (event.key === 'Enter') event.currentTarget.blur();
            else if (event.key === 'Escape') setPending(null);
          }}
        />
        {suffix && <span className="m-number__suffix">{suffix}</span>}
      </span>
    </label>
  );
}

export type ListOption<T extends string | number> = { readonly value: T; readonly label: string; readonly disabled?: boolean };

export type ListProps<T extends string | number> = {
  readonly options: readonly ListOption<T>[];
  readonly value: T;
  readonly onChange: (value: T) => void;
  readonly label?: string;
  readonly disabled?: boolean;
  readonly className?: string;
};

/** A native drop-down; the chosen value comes back in its own type. */
export function List<T extends string | number>({ options, value, onChange, label, disabled, className }: ListProps<T>) {
  const index = options.findIndex((o) => o.value === value);
  return (
    <span className={cx('m-list', className)}>
      <select
        className="m-list__select"
        aria-label={label}
        disabled={disabled}
        value={index < 0 ? '' : String(index)}
        onChange={(event) => {
          const chosen = options[Number(event.currentTarget.value)];
          if (chosen) onChange(chosen.value);
        }}
      >
        {index < 0 && <option value="" disabled hidden />}
        {options.map((option, i) => (
          <option key={i} value={String(i)} disabled={option.disabled}>
            {option.label}
          </option>
        ))}
      </select>
      <Icon name="chevron-down" size={14} className="m-list__chevron" />
    </span>
  );
}

export type SearchFieldProps = {
  readonly value: string;
  readonly onChange: (value: string) => void;
  readonly placeholder?: string;
  readonly autoFocus?: boolean;
  readonly className?: string;
};

export function SearchField({ value, onChange, placeholder = 'Search', autoFocus, className }: SearchFieldProps) {
  return (
    <span className={cx('m-search', className)}>
      <Icon name="search" size={14} className="m-search__sign" />
      <input
        className="m-search__input"
        type="text"
        role="searchbox"
        spellCheck={false}
        autoFocus={autoFocus}
        placeholder={placeholder}
        aria-label={placeholder}
        value={value}
        onChange={(event) => onChange(event.currentTarget.value)}
        onKeyDown={(event) => {
          event.stopPropagation();
          if (event.key === 'Escape' && value !== '') {
            event.preventDefault();
            onChange('');
          }
        }}
      />
      {value !== '' && <IconButton label="Clear" icon="close" size="s" className="m-search__clear" onClick={() => onChange('')} />}
    </span>
  );
}

export type FieldProps = {
  readonly label: string;
  readonly inline?: boolean;
  readonly hint?: string;
  readonly children: ReactNode;
  readonly className?: string;
};

export function Field({ label, inline, hint, children, className }: FieldProps) {
  return (
    <label className={cx('m-field', inline && 'm-field--inline', className)}>
      <span className="m-field__label">{label}</span>
      <span className="m-field__control">{children}</span>
      {hint && <span className="m-field__hint">{hint}</span>}
    </label>
  );
}

export { cx };
