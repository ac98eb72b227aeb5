import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import vue from '@vitejs/plugin-vue';
import { defineConfig } from 'vitest/config';

// The console carries the program's version. The CMake build passes its
// setting in KESTROVA_VERSION; a build by hand reads the project's own line.
function programVersion(): string {
  const fromBuild = process.env.KESTROVA_VERSION;
  if (fromBuild) return fromBuild;
  const lists = readFileSync(fileURLToPath(new URL('../CMakeLists.txt', import.meta.url)), 'utf8');
  const match = /project\(kestrova VERSION ([0-9.]+)/.exec(lists);
  if (!match) throw new Error('no version in CMakeLists.txt');
  return match[1];
}

export default defineConfig({
  plugins: [vue()],
  define: {
    __APP_VERSION__: JSON.stringify(programVersion()),
    __VUE_OPTIONS_API__: 'false',
    __VUE_PROD_DEVTOOLS__: 'false',
    __VUE_PROD_HYDRATION_MISMATCH_DETAILS__: 'false',
    __INTLIFY_PROD_DEVTOOLS__: 'false',
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One script bundle and one style sheet, as the page expects.
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: false,
  },
  test: {
    include: ['src/**/*.test.ts'],
    environment: 'node',
  },
});
