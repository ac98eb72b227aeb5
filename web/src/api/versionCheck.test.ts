import { afterEach, describe, expect, it, vi } from 'vitest';
import { createSession } from './session';
import { checkVersion } from './versionCheck';

const session = createSession({ read: () => '', write: () => {} });

function answering(status: number, contentType: string, body: string) {
  return async () => new Response(body, { status, headers: { 'Content-Type': contentType } });
}

describe('version check', () => {
  afterEach(() => vi.restoreAllMocks());

  it('uses a JSON answer with status 200', async () => {
    const found = await checkVersion(session, answering(200, 'application/json', '{"version":"v2.3.0","downloadUrl":"https://x/y.exe"}'));
    expect(found).toEqual({ version: 'v2.3.0', downloadUrl: 'https://x/y.exe' });
  });

  it.each([
    ['status 500', answering(500, 'application/json', '{"code":"fetch_error","message":"Failed to fetch version"}')],
    ['a text answer', answering(200, 'text/plain', '{"version":"9.9.9"}')],
    ['no answer', async () => { throw new TypeError('Failed to fetch'); }],
    ['an answer that never comes', (_url: unknown, init?: RequestInit) =>
      new Promise<Response>((_resolve, reject) => init?.signal?.addEventListener('abort', () => reject(init.signal?.reason)))],
  ])('gives nothing and warns for %s', async (_name, fetch) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(await checkVersion(session, fetch as typeof globalThis.fetch, 20)).toBeUndefined();
    expect(warn).toHaveBeenCalled();
  });
});
