import { inject, reactive, type InjectionKey } from 'vue';

export type ToastColor = 'green' | 'red' | 'blue' | 'yellow' | 'orange' | string;

export interface Toast {
  id: string;
  title: string;
  description?: string;
  color: ToastColor;
  icon: string;
}

export type ToastInput = Omit<Toast, 'id' | 'icon'> & { icon?: string };

export const kToastLife = 5000;

const kIcons: Record<string, string> = {
  green: 'check',
  red: 'error',
  yellow: 'warning',
  orange: 'trash',
};

// Random text; crypto.randomUUID would fail when the console is opened over
// plain HTTP from another computer, which is no secure context.
function randomId(): string {
  const bytes = crypto.getRandomValues(new Uint8Array(12));
  return Array.from(bytes, (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export interface Toasts {
  readonly items: readonly Toast[];
  add(toast: ToastInput): string;
  remove(id: string): void;
  clear(): void;
}

// A stack of notifications, newest last; each leaves by itself after
// kToastLife milliseconds or when closed.
export function createToasts(timers: Pick<typeof globalThis, 'setTimeout' | 'clearTimeout'> = globalThis): Toasts {
  const items = reactive<Toast[]>([]);
  const pending = new Map<string, ReturnType<typeof setTimeout>>();

  function remove(id: string) {
    const index = items.findIndex((toast) => toast.id === id);
    if (index >= 0) items.splice(index, 1);
    const timer = pending.get(id);
    if (timer !== undefined) timers.clearTimeout(timer);
    pending.delete(id);
  }

  return {
    items,
    add(toast) {
      const id = randomId();
      items.push({ ...toast, id, icon: toast.icon ?? kIcons[toast.color] ?? 'info' });
      pending.set(id, timers.setTimeout(() => remove(id), kToastLife));
      return id;
    },
    remove,
    clear() {
      for (const toast of [...items]) remove(toast.id);
    },
  };
}

export const kToastsKey: InjectionKey<Toasts> = Symbol('toasts');

export function useToasts(): Toasts {
  const toasts = inject(kToastsKey);
  if (!toasts) throw new Error('toasts are not provided');
  return toasts;
}
