import type { Session } from './session';
import type { VersionInfo } from './types';

// The version endpoint waits on the update server without a limit of its
// own; the console stops waiting after this long so it always starts.
export const kVersionCheckLimit = 3000;

// The published version, or undefined when the answer is not a JSON 200 or
// does not come in time. Never throws: a failed check only hides the notice.
export async function checkVersion(
  session: Session,
  fetch: typeof globalThis.fetch = (...args) => globalThis.fetch(...args),
  limit = kVersionCheckLimit,
): Promise<VersionInfo | undefined> {
  const headers: Record<string, string> = { Accept: 'application/json' };
  const token = session.tokens.read();
  if (token) headers.Authorization = `Bearer ${token}`;
  try {
    const response = await fetch('/api/version', { headers, signal: AbortSignal.timeout(limit) });
    if (!response.ok || !(response.headers.get('Content-Type') ?? '').includes('application/json')) {
      console.warn(`Version check: unusable answer (status ${response.status})`);
      return undefined;
    }
    const body: unknown = await response.json();
    return body !== null && typeof body === 'object' ? (body as VersionInfo) : undefined;
  } catch (error) {
    console.warn('Version check failed:', error);
    return undefined;
  }
}
