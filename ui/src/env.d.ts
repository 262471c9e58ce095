/// <reference types="vite/client" />

// Set by vite.config.ts from the build's environment.
declare const __ZARN_REMOTE_FILES_BASE__: string;
