export { useUpdateChecker, AUTO_CHECK_DELAY_MS, type UpdateChecker } from './useUpdateChecker';
export { UpdateDialog, type UpdateDialogProps } from './UpdateDialog';
export { pickDownloadUrl, displayPlatform, PLATFORM_LABELS } from './updateRules';
export type { UpdateInfo, PlatformInfo } from './types';
