import { createApp } from 'vue';
import App from './App.vue';
import { createRequest } from './api/request';
import { createSession } from './api/session';
import { kRequestKey, kSessionKey } from './composables/api';
import { createToasts, kToastsKey } from './composables/toasts';
import { i18n } from './i18n';
import { router } from './router';
import './styles/main.css';

const session = createSession();

createApp(App)
  .use(i18n)
  .use(router)
  .provide(kSessionKey, session)
  .provide(kRequestKey, createRequest(session))
  .provide(kToastsKey, createToasts())
  .mount('#app');
