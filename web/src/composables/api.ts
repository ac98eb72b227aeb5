import { inject, type InjectionKey } from 'vue';
import type { Request } from '../api/request';
import type { Session } from '../api/session';

export const kRequestKey: InjectionKey<Request> = Symbol('request');
export const kSessionKey: InjectionKey<Session> = Symbol('session');

export function useRequest(): Request {
  const request = inject(kRequestKey);
  if (!request) throw new Error('the request function is not provided');
  return request;
}

export function useSession(): Session {
  const session = inject(kSessionKey);
  if (!session) throw new Error('the session is not provided');
  return session;
}
