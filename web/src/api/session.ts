import { ref, type Ref } from 'vue';

// The API token, when the server asks for one, is kept for this browser
// tab only: sessionStorage ends with the tab and never reaches the disk
// profile the way localStorage would.
const kTokenKey = 'kestrova.apiToken';

export interface TokenStore {
  read(): string;
  write(token: string): void;
}

export function sessionTokenStore(storage: Storage | undefined = globalThis.sessionStorage): TokenStore {
  return {
    read: () => storage?.getItem(kTokenKey) ?? '',
    write: (token) => (token ? storage?.setItem(kTokenKey, token) : storage?.removeItem(kTokenKey)),
  };
}

export interface Session {
  tokens: TokenStore;
  // Set when the server refused a request for want of a valid token; the
  // shell then shows the sign-in screen in place of the current screen.
  signInRequired: Ref<boolean>;
}

export function createSession(tokens: TokenStore = sessionTokenStore()): Session {
  return { tokens, signInRequired: ref(false) };
}
