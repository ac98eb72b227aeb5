// The console's own version: the program's, fixed when the console is built.
export const ownVersion: string = __APP_VERSION__;

function parts(version: string): number[] {
  const bare = version.startsWith('v') ? version.slice(1) : version;
  return bare.split('.').map((part) => Number.parseInt(part, 10) || 0);
}

// True when `remote` is a later version than `own`: parts compared as
// decimal numbers from the left, a missing part counting as 0.
export function isNewer(remote: string, own: string): boolean {
  const a = parts(remote);
  const b = parts(own);
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const left = a[i] ?? 0;
    const right = b[i] ?? 0;
    if (left !== right) return left > right;
  }
  return false;
}
