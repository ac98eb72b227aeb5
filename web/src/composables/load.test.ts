import { describe, expect, it } from 'vitest';
import { useLoad } from './load';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

describe('a screen load', () => {
  it('is pending until its first answer and keeps data and error apart', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    let call = 0;
    const load = useLoad(() => answers[call++].promise);
    expect(load.pending.value).toBe(true);
    answers[0].reject(new Error('down'));
    await new Promise((done) => setTimeout(done));
    expect(load.pending.value).toBe(false);
    expect(load.error.value).toBeInstanceOf(Error);

    const again = load.refresh();
    answers[1].resolve('rows');
    await again;
    expect(load.data.value).toBe('rows');
    expect(load.error.value).toBeUndefined();
  });

  it('drops the answer of a call that a newer one replaced', async () => {
    const answers = [deferred<string>(), deferred<string>()];
    let call = 0;
    const load = useLoad(() => answers[call++].promise, { immediate: false });
    const first = load.refresh();
    const second = load.refresh();
    answers[1].resolve('page 2');
    await second;
    answers[0].resolve('page 1');
    await first;
    expect(load.data.value).toBe('page 2');
  });
});
