import { describe, expect, it } from 'vitest';
import { configToSend, editableConfig, isFilled } from './secrets';

describe('credentials on the forms', () => {
  it('start empty and send the mask back to keep a saved value', () => {
    const { config, saved } = editableConfig({ domain: 'shop.example', token: '********', apiKey: '' });
    expect(config).toEqual({ domain: 'shop.example', token: '', apiKey: '' });
    expect([...saved]).toEqual(['token']);
    expect(configToSend(config, saved)).toEqual({ domain: 'shop.example', token: '********' });
  });

  it('send a typed value instead of the mask', () => {
    const { config, saved } = editableConfig({ baseUrl: 'https://shop.example', apiKey: '********' });
    config.apiKey = 'NEWKEY';
    expect(configToSend(config, saved)).toEqual({ baseUrl: 'https://shop.example', apiKey: 'NEWKEY' });
  });

  it('never send the mask for a credential that was not saved', () => {
    expect(configToSend({ server: 'sql', password: '' }, new Set())).toEqual({ server: 'sql' });
    expect(configToSend({ server: 'sql' }, new Set(['password']))).toEqual({ server: 'sql', password: '********' });
  });

  it('count an empty field as filled only when a value is saved', () => {
    const saved = new Set(['token']);
    expect(isFilled({ token: '' }, 'token', saved)).toBe(true);
    expect(isFilled({ token: '' }, 'token')).toBe(false);
    expect(isFilled({ domain: '  ' }, 'domain', saved)).toBe(false);
    expect(isFilled({ port: 1433 }, 'port')).toBe(true);
    expect(isFilled({}, 'feedUrl')).toBe(false);
  });

  it('leave a config without credentials as it is', () => {
    expect(editableConfig(null)).toEqual({ config: {}, saved: new Set() });
    const { config, saved } = editableConfig({ feedUrl: 'https://feed.example/x.xml' });
    expect(configToSend(config, saved)).toEqual({ feedUrl: 'https://feed.example/x.xml' });
  });
});
