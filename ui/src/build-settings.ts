// Fixed when the page is built (CMake's cache variables of the same names).

// The remote game-files folder, with its trailing "/".
export const remoteFilesBase: string = __ZARN_REMOTE_FILES_BASE__;

// The footer: the four link targets, the web site's label and the credit line.
export const footer = {
  mail: __ZARN_LINK_MAIL__,
  web: __ZARN_LINK_WEB__,
  webLabel: __ZARN_WEB_LABEL__,
  code: __ZARN_LINK_CODE__,
  chat: __ZARN_LINK_CHAT__,
  credit: __ZARN_CREDIT_LINE__,
} as const;
