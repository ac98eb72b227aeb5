import { describe, expect, it } from 'vitest';
import { i18n, storedLocale } from './index';

function storage(value: string | null): Storage {
  return { getItem: () => value } as unknown as Storage;
}

describe('languages', () => {
  it('start in English unless Polish is stored', () => {
    expect(storedLocale(storage(null))).toBe('en');
    expect(storedLocale(storage('pl'))).toBe('pl');
    expect(storedLocale(storage('de'))).toBe('en');
    expect(storedLocale(undefined)).toBe('en');
  });

  it('take a text missing from the shown language from the Polish table and fill placeholders', () => {
    const { t, locale, mergeLocaleMessage } = i18n.global;
    locale.value = 'en';
    mergeLocaleMessage('pl', { onlyPolish: { text: 'Tylko po polsku' } });
    expect(t('onlyPolish.text')).toBe('Tylko po polsku');
    expect(t('integrations.products.showingPage', { current: 2, total: 9, count: 50 })).toBe('Page 2 of 9, 50 on this page');
    locale.value = 'pl';
    expect(t('nav.priceTiers')).toBe('Progi cenowe');
  });
});
