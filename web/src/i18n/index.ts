import { watch } from 'vue';
import { createI18n } from 'vue-i18n';
import en from './en';
import pl from './pl';

export type Locale = 'en' | 'pl';
const kLocaleKey = 'locale';

export function storedLocale(storage: Storage | undefined = globalThis.localStorage): Locale {
  return storage?.getItem(kLocaleKey) === 'pl' ? 'pl' : 'en';
}

export const i18n = createI18n({
  legacy: false,
  locale: storedLocale(),
  fallbackLocale: 'pl',
  messages: { en, pl },
  missingWarn: false,
  fallbackWarn: false,
});

export function setLocale(locale: Locale): void {
  i18n.global.locale.value = locale;
  globalThis.localStorage?.setItem(kLocaleKey, locale);
}

// The page's language follows the chosen one, for screen readers and hyphenation.
watch(
  i18n.global.locale,
  (locale) => {
    if (typeof document !== 'undefined') document.documentElement.lang = locale;
  },
  { immediate: true },
);
