import { describe, expect, it } from 'vitest';
import { checkPlatform, checkWholesaler } from './settingsChecks';

describe('wholesaler checks before saving', () => {
  it.each([
    ['xml without feed', 'aw_narzedzia_xml', {}, 'new', 'errors.feedUrlRequired'],
    ['xml with feed', 'aw_narzedzia_xml', { feedUrl: 'https://feed.example/x.xml' }, 'new', undefined],
    ['json without token, new form', 'aw_narzedzia_json', {}, 'new', 'API Token jest wymagany'],
    ['json without token, edit form keeps the stored config', 'aw_narzedzia_json', {}, 'edit', undefined],
    ['subiekt without server', 'subiekt_gt_mssql', { database: 'X', authType: 'windows' }, 'new', 'Serwer, baza danych i typ autentykacji są wymagane'],
    ['subiekt without auth type', 'subiekt_gt_mssql', { server: 's', database: 'X' }, 'edit', 'Serwer, baza danych i typ autentykacji są wymagane'],
    ['subiekt sql login without user', 'subiekt_gt_mssql', { server: 's', database: 'X', authType: 'sql_server' }, 'new', 'Username jest wymagany dla SQL Server Authentication'],
    ['subiekt windows login without user', 'subiekt_gt_mssql', { server: 's', database: 'X', authType: 'windows' }, 'new', undefined],
    ['type without settings', 'other', {}, 'new', undefined],
  ] as const)('%s', (_name, type, config, form, text) => {
    expect(checkWholesaler(type, { ...config }, { form })?.text).toBe(text);
  });

  it('names a toast text of its own for a missing JSON token', () => {
    expect(checkWholesaler('aw_narzedzia_json', { token: '' }, { form: 'new' })?.toast).toBe(
      'API Token jest wymagany dla AW Narzędzia JSON',
    );
  });
});

describe('platform checks before saving', () => {
  it.each([
    ['idosell complete', 'ido-sell', { domain: 'shop.example', token: 'abc' }, [], undefined],
    ['idosell without token, new form', 'ido-sell', { domain: 'shop.example', token: '' }, [], 'errors.idoSellConfigRequired'],
    ['idosell with a saved token, edit form', 'ido-sell', { domain: 'shop.example', token: '' }, ['token'], undefined],
    ['idosell without domain despite a saved token', 'ido-sell', { domain: '' }, ['token'], 'errors.idoSellConfigRequired'],
    ['prestashop without key', 'prestashop', { baseUrl: 'https://shop.example' }, [], 'errors.prestashopConfigRequired'],
    ['prestashop with a saved key', 'prestashop', { baseUrl: 'https://shop.example', apiKey: '' }, ['apiKey'], undefined],
  ] as const)('%s', (_name, type, config, saved, text) => {
    expect(checkPlatform(type, { ...config }, new Set(saved))).toBe(text);
  });
});
