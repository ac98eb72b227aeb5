import { ref, shallowRef, type Ref, type ShallowRef } from 'vue';

export interface Load<T> {
  data: ShallowRef<T | undefined>;
  // True until the first answer has arrived.
  pending: Ref<boolean>;
  error: ShallowRef<unknown>;
  refresh(): Promise<void>;
}

// One load of a screen: its data, whether it is still waiting for its first
// answer, and its last error. Answers of superseded calls are dropped, so a
// slow old page never overwrites a newer one.
export function useLoad<T>(fetcher: () => Promise<T>, options: { immediate?: boolean } = {}): Load<T> {
  const data = shallowRef<T>();
  const pending = ref(true);
  const error = shallowRef<unknown>();
  let latest = 0;

  async function refresh() {
    const call = ++latest;
    try {
      const answer = await fetcher();
      if (call !== latest) return;
      data.value = answer;
      error.value = undefined;
    } catch (cause) {
      if (call !== latest) return;
      error.value = cause;
    } finally {
      if (call === latest) pending.value = false;
    }
  }

  if (options.immediate !== false) void refresh();
  return { data, pending, error, refresh };
}
