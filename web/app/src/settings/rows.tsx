// The rows and groups every Settings section is made of: a label, an optional hint and one control.
import type { CSSProperties, ReactNode } from 'react';

export function Row({ label, hint, labelStyle, children }: { readonly label: string; readonly hint?: string | undefined; readonly labelStyle?: CSSProperties; readonly children: ReactNode }) {
  return (
    <div className="m-settings__row">
      <div className="m-settings__text">
        <span className="m-settings__label" style={labelStyle}>
          {label}
        </span>
        {hint && <span className="m-settings__hint">{hint}</span>}
      </div>
      <div className="m-settings__control">{children}</div>
    </div>
  );
}

export function Group({ title, children }: { readonly title: string; readonly children: ReactNode }) {
  return (
    <div className="m-settings__group" role="group" aria-label={title}>
      <h2 className="m-settings__group-title">{title}</h2>
      {children}
    </div>
  );
}
