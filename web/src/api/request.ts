import type { Session } from './session';

export type QueryValue = string | number | boolean | null | undefined;

export interface RequestOptions {
  method?: 'GET' | 'POST' | 'DELETE';
  query?: Record<string, QueryValue>;
  body?: unknown;
  signal?: AbortSignal;
}

// The error record of a failed call: the HTTP status and the answer's body
// read as JSON ({} when it is not JSON). Status 0 means no answer at all.
export class FetchError extends Error {
  readonly status: number;
  readonly data: Record<string, unknown>;

  constructor(status: number, data: Record<string, unknown>) {
    super('Fetch failed');
    this.name = 'FetchError';
    this.status = status;
    this.data = data;
  }
}

export function buildUrl(path: string, query?: Record<string, QueryValue>): string {
  const params = new URLSearchParams();
  for (const [key, value] of Object.entries(query ?? {})) {
    if (value === null || value === undefined) continue;
    params.append(key, String(value));
  }
  const text = params.toString();
  return `/api${path}${text ? `?${text}` : ''}`;
}

function asObject(value: unknown): Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value)
    ? (value as Record<string, unknown>)
    : {};
}

async function readJson(response: Response): Promise<unknown> {
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export type Request = <T>(path: string, options?: RequestOptions) => Promise<T>;

// The one request function every screen uses, bound to the page's session.
export function createRequest(session: Session, fetch: typeof globalThis.fetch = (...args) => globalThis.fetch(...args)): Request {
  return async function request<T>(path: string, options: RequestOptions = {}): Promise<T> {
    const headers: Record<string, string> = { Accept: 'application/json' };
    const token = session.tokens.read();
    if (token) headers.Authorization = `Bearer ${token}`;
    let body: string | undefined;
    if (options.body !== undefined && options.body !== null && typeof options.body === 'object') {
      headers['Content-Type'] = 'application/json';
      body = JSON.stringify(options.body);
    }

    let response: Response;
    try {
      response = await fetch(buildUrl(path, options.query), {
        method: options.method ?? 'GET',
        headers,
        body,
        signal: options.signal,
      });
    } catch (cause) {
      if (options.signal?.aborted) throw cause;
      throw new FetchError(0, {});
    }

    const parsed = await readJson(response);
    if (response.status < 200 || response.status > 299) {
      if (response.status === 401) session.signInRequired.value = true;
      throw new FetchError(response.status, asObject(parsed));
    }
    if (parsed === undefined) throw new FetchError(response.status, {});
    return parsed as T;
  };
}
