// Addresses of local files as the web view reaches them: through the media server when its base
// address is known, otherwise through the shell's local-file protocol (which only reaches the
// application's own folders).

const ASSET_ORIGIN = 'asset://localhost';

/** The path's UTF-8 bytes in base64url: "+" as "-", "/" as "_", no "=" padding. */
export function base64url(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

/** The local-file protocol address of an absolute path: the path itself, each component escaped. */
export function assetUrl(path: string): string {
  return ASSET_ORIGIN + path.split('/').map(encodeURIComponent).join('/');
}

/** The address under which the web view can load a local file. */
export function mediaAddress(base: string | null, path: string): string {
  return base ? base + base64url(path) : assetUrl(path);
}
