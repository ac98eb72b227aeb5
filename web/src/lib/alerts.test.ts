import { describe, expect, it } from 'vitest';
import type { AlertSettings } from '../api/types';
import { alertForm, alertProblems, alertsToSend, parseRecipients, type AlertForm } from './alerts';

const kStored: AlertSettings = {
  webhook: { enabled: true, url: 'https://hooks.example/k', secret: '********' },
  email: {
    enabled: true,
    server: 'smtp.example.pl',
    port: 587,
    user: 'shop',
    password: '********',
    sender: 'sklep@example.pl',
    recipients: ['a@example.pl', 'b@example.pl'],
    language: 'pl',
  },
  console_url: 'http://localhost:8080',
};

describe('alert settings form', () => {
  it('reads recipients one per line or separated by commas, once each', () => {
    expect(parseRecipients(' a@example.pl,b@example.pl\n\n c@example.pl ; a@example.pl\r\n')).toEqual([
      'a@example.pl',
      'b@example.pl',
      'c@example.pl',
    ]);
    expect(parseRecipients('  \n , ')).toEqual([]);
  });

  it('sends the stored settings back unchanged, credentials as the mask, unless retyped', () => {
    const { form, saved } = alertForm(kStored, 'en');
    expect(form.webhook.secret).toBe('');
    expect(form.email.password).toBe('');
    expect(form.email.recipients).toBe('a@example.pl\nb@example.pl');
    const { console_url: _, ...body } = kStored;
    expect(alertsToSend(form, saved)).toEqual(body);

    form.email.password = 'new-pass';
    form.webhook.secret = '';
    expect(alertsToSend(form, saved).email.password).toBe('new-pass');
    expect(alertsToSend(form, { secret: false, password: false }).webhook.secret).toBe('');
  });

  it('offers e-mail never set up in the console language and on the usual port', () => {
    const blank: AlertSettings = {
      webhook: { enabled: false, url: '', secret: '' },
      email: { enabled: false, server: '', port: 0, user: '', password: '', sender: '', recipients: [], language: 'en' },
    };
    expect(alertForm(blank, 'pl').form.email).toMatchObject({ language: 'pl', port: 587 });
    expect(alertForm(blank, 'pl').saved).toEqual({ secret: false, password: false });
    // A language chosen with the rest of the settings stays.
    expect(alertForm({ ...kStored, email: { ...kStored.email, language: 'en' } }, 'pl').form.email.language).toBe('en');
  });

  it('finds the problems the server would refuse, only on enabled channels', () => {
    const form = (webhook: Partial<AlertForm['webhook']>, email: Partial<AlertForm['email']>): AlertForm => {
      const base = alertForm(kStored, 'pl').form;
      return { webhook: { ...base.webhook, ...webhook }, email: { ...base.email, ...email } };
    };
    expect(alertProblems(form({}, {}))).toEqual({});
    expect(alertProblems(form({ url: 'ftp://x' }, { server: ' ', port: 70000, sender: 'shop', recipients: '' }))).toEqual({
      url: 'alerts.problems.url',
      server: 'alerts.problems.server',
      port: 'alerts.problems.port',
      sender: 'alerts.problems.sender',
      recipients: 'alerts.problems.noRecipients',
    });
    expect(alertProblems(form({}, { port: '', recipients: 'a@example.pl, nobody' }))).toEqual({
      port: 'alerts.problems.port',
      recipients: 'alerts.problems.recipients',
    });
    expect(alertProblems(form({ enabled: false, url: '' }, { enabled: false, server: '', recipients: '' }))).toEqual({});
  });
});
