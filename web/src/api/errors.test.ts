import { describe, expect, it } from 'vitest';
import { editFormError, newFormError } from './errors';
import { FetchError } from './request';

const t = (key: string) => `<${key}>`;

describe('reading a failed save', () => {
  it.each([
    ['conflict', { code: 'CONFLICT', message: 'Integration is already running' }, '<errors.alreadyExists>'],
    ['validation with message', { code: 'VALIDATION_ERROR', message: 'Name and type are required' }, 'Name and type are required'],
    ['validation without message', { code: 'VALIDATION_ERROR' }, '<errors.validationError>'],
    ['catalogue failure', { code: 'INTERNAL_ERROR', message: 'UNIQUE constraint failed: wholesalers.name' }, 'UNIQUE constraint failed: wholesalers.name'],
    ['body that was not JSON', {}, '<errors.unknownError>'],
  ])('on a new form: %s', (_name, body, shown) => {
    expect(newFormError(new FetchError(400, body), t)).toBe(shown);
  });

  it('on a new form: an error that is not an API answer', () => {
    expect(newFormError(new Error('boom'), t)).toBe('<errors.unknownError>');
  });

  it.each([
    ['statusMessage first', { statusMessage: 'Bad gateway', message: 'ignored' }, 'Bad gateway'],
    ['then message', { code: 'VALIDATION_ERROR', message: 'Platform type cannot be changed' }, 'Platform type cannot be changed'],
    ['then the fallback', {}, 'Failed to update platform'],
    ['a code alone is not shown', { code: 'CONFLICT' }, 'Failed to update platform'],
  ])('on an edit form: %s', (_name, body, shown) => {
    expect(editFormError(new FetchError(500, body), 'Failed to update platform')).toBe(shown);
  });
});
