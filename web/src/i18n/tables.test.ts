import { describe, expect, it } from 'vitest';
import en from './en';
import pl from './pl';

function keys(table: object, prefix = ''): string[] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'object' ? keys(value, `${prefix}${key}.`) : [`${prefix}${key}`],
  );
}

function placeholders(table: object): Record<string, string[]> {
  const found: Record<string, string[]> = {};
  const walk = (node: object, prefix: string) => {
    for (const [key, value] of Object.entries(node)) {
      if (typeof value === 'object') walk(value, `${prefix}${key}.`);
      else found[`${prefix}${key}`] = [...String(value).matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();
    }
  };
  walk(table, '');
  return found;
}

describe('translation tables', () => {
  it('have the same tree of keys in both languages', () => {
    expect(keys(pl)).toEqual(keys(en));
  });

  it('use the same placeholders in both languages', () => {
    expect(placeholders(pl)).toEqual(placeholders(en));
  });

  it('hold the sections of the console', () => {
    expect(Object.keys(en)).toEqual([
      'nav', 'dashboard', 'common', 'platforms', 'wholesalers', 'priceTiers', 'integrations', 'logs', 'runs', 'alerts', 'app', 'errors', 'footer',
    ]);
    expect(Object.keys(en.priceTiers.rounding)).toEqual(['up', 'down', 'nearest', 'none', 'ending']);
  });

  it('keep the characters that the message syntax reserves out of the texts', () => {
    // @ starts a linked message and | separates plural forms.
    for (const table of [en, pl]) expect(JSON.stringify(table)).not.toMatch(/[@|]/);
  });
});
