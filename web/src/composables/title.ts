import { watchEffect } from 'vue';
import { useI18n } from 'vue-i18n';

// Sets the tab's title to the screen's own, following the language.
export function useDocumentTitle(key: string): void {
  const { t } = useI18n();
  watchEffect(() => {
    document.title = t(key);
  });
}
