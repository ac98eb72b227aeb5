import { FetchError } from './request';

type Translate = (key: string) => string;

function bodyOf(error: unknown): Record<string, unknown> {
  return error instanceof FetchError ? error.data : {};
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

// What a "new" form shows for a failed save.
export function newFormError(error: unknown, t: Translate): string {
  const body = bodyOf(error);
  const message = text(body.message);
  if (body.code === 'CONFLICT') return t('errors.alreadyExists');
  if (body.code === 'VALIDATION_ERROR') return message || t('errors.validationError');
  return message || t('errors.unknownError');
}

// What an edit form shows for a failed save; `fallback` is the screen's own.
export function editFormError(error: unknown, fallback: string): string {
  const body = bodyOf(error);
  return text(body.statusMessage) || text(body.message) || fallback;
}

// The server's own message when it sent one.
export function serverMessage(error: unknown): string {
  return text(bodyOf(error).message);
}
