// The alert settings form: credentials kept through the mask, recipients
// typed as text, and the checks the server makes, shown at the fields.
import type { AlertSettings } from '../api/types';
import { kSecretMask } from './secrets';

export interface AlertForm {
  webhook: { enabled: boolean; url: string; secret: string };
  email: {
    enabled: boolean;
    server: string;
    port: number | '';
    user: string;
    password: string;
    sender: string;
    recipients: string;
    language: 'pl' | 'en';
  };
}

export interface SavedSecrets {
  secret: boolean;
  password: boolean;
}

export const kDefaultSmtpPort = 587;

// Addresses typed one per line or separated by commas or semicolons.
export function parseRecipients(text: string): string[] {
  const seen = new Set<string>();
  for (const part of text.split(/[\n,;]/)) {
    const address = part.trim();
    if (address) seen.add(address);
  }
  return [...seen];
}

// The form for stored settings. E-mail that was never set up is offered in
// the console's language.
export function alertForm(stored: AlertSettings, locale: string): { form: AlertForm; saved: SavedSecrets } {
  const email = stored.email;
  const untouched = !email.enabled && !email.server && email.recipients.length === 0;
  return {
    form: {
      webhook: { enabled: stored.webhook.enabled, url: stored.webhook.url, secret: '' },
      email: {
        enabled: email.enabled,
        server: email.server,
        port: email.port || kDefaultSmtpPort,
        user: email.user,
        password: '',
        sender: email.sender,
        recipients: email.recipients.join('\n'),
        language: untouched ? (locale === 'pl' ? 'pl' : 'en') : email.language,
      },
    },
    saved: { secret: stored.webhook.secret !== '', password: stored.email.password !== '' },
  };
}

// The body of POST /api/alerts/update: an empty credential field keeps the saved one.
export function alertsToSend(form: AlertForm, saved: SavedSecrets): AlertSettings {
  const keep = (typed: string, isSaved: boolean) => (typed === '' && isSaved ? kSecretMask : typed);
  return {
    webhook: { enabled: form.webhook.enabled, url: form.webhook.url.trim(), secret: keep(form.webhook.secret, saved.secret) },
    email: {
      enabled: form.email.enabled,
      server: form.email.server.trim(),
      port: form.email.port === '' ? 0 : form.email.port,
      user: form.email.user.trim(),
      password: keep(form.email.password, saved.password),
      sender: form.email.sender.trim(),
      recipients: parseRecipients(form.email.recipients),
      language: form.email.language,
    },
  };
}

export type AlertField = 'url' | 'server' | 'port' | 'sender' | 'recipients';

// A loose look at an address; the server decides.
const kAddress = /^[^\s@<>,;]+@[^\s@<>,;]+\.[^\s@<>,;]+$/;

// The translation key of each field's problem; a channel that is off is not checked.
export function alertProblems(form: AlertForm): Partial<Record<AlertField, string>> {
  const problems: Partial<Record<AlertField, string>> = {};
  if (form.webhook.enabled && !/^https?:\/\/[^\s/]+/i.test(form.webhook.url.trim())) problems.url = 'alerts.problems.url';
  if (!form.email.enabled) return problems;
  if (!form.email.server.trim()) problems.server = 'alerts.problems.server';
  const port = form.email.port;
  if (port === '' || !Number.isInteger(port) || port < 1 || port > 65535) problems.port = 'alerts.problems.port';
  if (!kAddress.test(form.email.sender.trim())) problems.sender = 'alerts.problems.sender';
  const recipients = parseRecipients(form.email.recipients);
  if (recipients.length === 0) problems.recipients = 'alerts.problems.noRecipients';
  else if (!recipients.every((address) => kAddress.test(address))) problems.recipients = 'alerts.problems.recipients';
  return problems;
}
