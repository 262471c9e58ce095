// The remote game-files folder, fixed when the page is built (with its trailing "/").
export const remoteFilesBase: string = __ZARN_REMOTE_FILES_BASE__;
