// Credentials in settings: the API shows a saved one as a mask, and the
// same mask sent back keeps it. Leaving the member out would erase it.
import type { Config } from '../api/types';

export const kSecretMask = '********';
export const kSecretKeys = ['token', 'password', 'apiKey'] as const;

export interface EditableConfig {
  // The settings with every saved credential emptied, ready for the form.
  config: Config;
  // The credentials that have a saved value.
  saved: Set<string>;
}

export function editableConfig(stored: Config | null | undefined): EditableConfig {
  const config: Config = { ...(stored ?? {}) };
  const saved = new Set<string>();
  for (const key of kSecretKeys) {
    if (typeof config[key] === 'string' && config[key] !== '') {
      saved.add(key);
      config[key] = '';
    }
  }
  return { config, saved };
}

// The settings to send: an empty credential field keeps the saved value.
export function configToSend(config: Config, saved: ReadonlySet<string>): Config {
  const sent: Config = { ...config };
  for (const key of kSecretKeys) {
    if (sent[key] === '' || sent[key] === undefined) {
      if (saved.has(key)) sent[key] = kSecretMask;
      else if (sent[key] === '') delete sent[key];
    }
  }
  return sent;
}

// Whether a required setting counts as given: typed now, or, for a
// credential, saved before.
export function isFilled(config: Config, key: string, saved: ReadonlySet<string> = new Set()): boolean {
  const value = config[key];
  if (typeof value === 'string' ? value.trim() !== '' : value !== undefined && value !== null) return true;
  return saved.has(key);
}
