// Whether the page runs on macOS; some labels (key names, menu words) change with it.

export function isMacText(platform: string, userAgent: string): boolean {
  return platform.includes('Mac') || userAgent.includes('Mac');
}

export const isMac: boolean =
  typeof navigator !== 'undefined' && isMacText(navigator.platform ?? '', navigator.userAgent ?? '');
