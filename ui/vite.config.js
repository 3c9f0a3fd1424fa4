import { defineConfig } from 'vite';

// One page, one script, one style sheet, named by a content tag of eight
// letters and digits, as the launcher embeds them.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    sourcemap: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        hashCharacters: 'base36',
        entryFileNames: 'assets/index-[hash:8].js',
        chunkFileNames: 'assets/index-[hash:8].js',
        assetFileNames: 'assets/index-[hash:8][extname]',
        inlineDynamicImports: true,
      },
    },
  },
});
