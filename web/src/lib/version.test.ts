import { describe, expect, it } from 'vitest';
import { isNewer } from './version';

describe('update notice', () => {
  it.each([
    ['v2.2.18', false],
    ['2.2.18', false],
    ['2.2.19', true],
    ['2.3', true],
    ['v2.3.0', true],
    ['2.2.18.1', true],
    ['2.2.18.0', false],
    ['2.2.9', false],
    ['2.10', true],
    ['2.2', false],
    ['1.99.99', false],
    ['3', true],
  ])('remote %s against own 2.2.18 is newer: %s', (remote, newer) => {
    expect(isNewer(remote, '2.2.18')).toBe(newer);
  });

  it('removes only one leading v', () => {
    expect(isNewer('v3.0.0', 'v2.2.18')).toBe(true);
    expect(isNewer('vv9', '2.2.18')).toBe(false);
  });
});
