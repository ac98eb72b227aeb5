import { expect, it } from 'vitest';
import { isCurrent, kNavItems } from './navigation';

it.each([
  ['/', ['/']],
  ['', ['/']],
  ['/wholesalers', ['/wholesalers']],
  ['/wholesalers/3/products', ['/wholesalers']],
  ['/price-tiers/create', ['/price-tiers']],
  ['/integrations/5', ['/integrations']],
  ['/logs', ['/logs']],
  ['/integrations/5/runs/9', ['/integrations']],
  ['/alerts', ['/alerts']],
  ['/unknown', []],
])('on %s the current items are %o', (path, current) => {
  expect(kNavItems.filter((item) => isCurrent(item.path, path)).map((item) => item.path)).toEqual(current);
});
