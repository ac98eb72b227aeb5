import { ref } from 'vue';
import { useI18n } from 'vue-i18n';
import { useRouter } from 'vue-router';
import { newFormError } from '../api/errors';
import { useToasts } from './toasts';

// The save flow of a "new" form: a failure shows in the error box above
// the form and as a red toast; success shows a green toast and leaves.
export function useNewFormSave() {
  const { t } = useI18n();
  const toasts = useToasts();
  const router = useRouter();
  const saving = ref(false);
  const problem = ref('');

  function fail(text: string, toast = text) {
    problem.value = text;
    toasts.add({ title: toast, color: 'red' });
  }

  async function save(send: () => Promise<unknown>, created: string, next: string) {
    problem.value = '';
    saving.value = true;
    try {
      await send();
      toasts.add({ title: created, color: 'green' });
      await router.push(next);
    } catch (error) {
      fail(newFormError(error, t));
    } finally {
      saving.value = false;
    }
  }

  return { saving, problem, fail, save };
}
