/// <reference types="vite/client" />

// Set by vite.config.ts from the build's environment.
declare const __ZARN_REMOTE_FILES_BASE__: string;
declare const __ZARN_LINK_MAIL__: string;
declare const __ZARN_LINK_WEB__: string;
declare const __ZARN_WEB_LABEL__: string;
declare const __ZARN_LINK_CODE__: string;
declare const __ZARN_LINK_CHAT__: string;
declare const __ZARN_CREDIT_LINE__: string;
