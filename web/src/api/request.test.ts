import { describe, expect, it } from 'vitest';
import { createRequest, FetchError } from './request';
import { createSession } from './session';

interface Sent {
  url: string;
  init: RequestInit;
}

// Answers every call with `status` and `body`, recording what was sent.
function fakeServer(status: number, body: string, token = '') {
  const sent: Sent[] = [];
  const session = createSession({ read: () => token, write: () => {} });
  const request = createRequest(session, async (url, init) => {
    sent.push({ url: String(url), init: init ?? {} });
    return new Response(body, { status });
  });
  return { request, sent, session };
}

describe('request', () => {
  it('encodes the query, keeping empty texts and leaving out null and undefined', async () => {
    const { request, sent } = fakeServer(200, '{}');
    await request('/products', {
      query: { name: 'wkrętarka 18V & co', sku: '', ean: null, page: 2, wholesaler_id: undefined, on: false },
    });
    expect(sent[0].url).toBe('/api/products?name=wkr%C4%99tarka+18V+%26+co&sku=&page=2&on=false');
    const { request: plain, sent: plainSent } = fakeServer(200, '[]');
    await plain('/wholesalers', { query: {} });
    expect(plainSent[0].url).toBe('/api/wholesalers');
  });

  it('sends an object body as JSON and no body otherwise', async () => {
    const { request, sent } = fakeServer(201, '{"id":1}');
    const answer = await request('/price-tiers/create', { method: 'POST', body: { name: 'A', tiers: [] } });
    expect(answer).toEqual({ id: 1 });
    expect(sent[0].init.method).toBe('POST');
    expect(sent[0].init.body).toBe('{"name":"A","tiers":[]}');
    expect((sent[0].init.headers as Record<string, string>)['Content-Type']).toBe('application/json');

    const { request: get, sent: getSent } = fakeServer(200, '[]');
    await get('/wholesalers');
    expect(getSent[0].init.method).toBe('GET');
    expect(getSent[0].init.body).toBeUndefined();
    expect((getSent[0].init.headers as Record<string, string>)['Content-Type']).toBeUndefined();
  });

  it.each([
    ['a JSON error envelope', 400, '{"code":"VALIDATION_ERROR","message":"Name is required"}', { code: 'VALIDATION_ERROR', message: 'Name is required' }],
    ['a plain-text body', 500, 'Failed to fetch products\n', {}],
    ['an empty body', 405, '', {}],
    ['a JSON value that is not an object', 404, '"gone"', {}],
  ])('turns an answer outside 2xx with %s into an error record', async (_name, status, body, data) => {
    const { request } = fakeServer(status, body);
    const error = await request('/x').catch((e: unknown) => e);
    expect(error).toBeInstanceOf(FetchError);
    expect(error).toMatchObject({ message: 'Fetch failed', status, data });
  });

  it('reports a network failure as an error record without status', async () => {
    const request = createRequest(createSession({ read: () => '', write: () => {} }), async () => {
      throw new TypeError('Failed to fetch');
    });
    await expect(request('/stats')).rejects.toMatchObject({ message: 'Fetch failed', status: 0, data: {} });
  });

  it('sends the kept token and asks for sign-in when the server refuses it', async () => {
    const { request, sent, session } = fakeServer(401, '{"code":"UNAUTHORIZED","message":"API token required"}', 's3cret');
    await expect(request('/stats')).rejects.toMatchObject({ status: 401 });
    expect((sent[0].init.headers as Record<string, string>).Authorization).toBe('Bearer s3cret');
    expect(session.signInRequired.value).toBe(true);

    const { request: open, sent: openSent, session: openSession } = fakeServer(403, '{}');
    await expect(open('/stats')).rejects.toMatchObject({ status: 403 });
    expect((openSent[0].init.headers as Record<string, string>).Authorization).toBeUndefined();
    expect(openSession.signInRequired.value).toBe(false);
  });
});
