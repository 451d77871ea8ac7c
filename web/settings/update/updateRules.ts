import type { UpdateInfo } from './types';

export const DEFAULT_PLATFORM = 'linux';

export interface PlatformLabel {
  icon: string;
  name: string;
}

export const PLATFORM_LABELS: Record<string, PlatformLabel> = {
  linux: { icon: '🐧', name: 'Linux' },
  macos: { icon: '🍎', name: 'macOS' },
  windows: { icon: '🪟', name: 'Windows' },
};

export function platformLabel(platform: string): PlatformLabel {
  return PLATFORM_LABELS[platform] ?? PLATFORM_LABELS.linux;
}

// The package to install on the platform, "" when there is none.
export function pickDownloadUrl(info: UpdateInfo, platform: string): string {
  if (info.download_url) return info.download_url;
  const candidates: (string | undefined)[] =
    platform === 'linux'
      ? [info.deb_url, info.appimage_url, info.rpm_url]
      : platform === 'macos'
        ? [info.macos_dmg_url]
        : platform === 'windows'
          ? [info.windows_update_url, info.windows_exe_url, info.windows_msi_url]
          : [info.deb_url];
  return candidates.find((url) => url) ?? '';
}

// A platform text as the version page shows it.
export function displayPlatform(platform: string): string {
  const lower = platform.toLowerCase();
  if (lower.includes('linux')) return '🐧 Linux';
  if (lower.includes('mac') || lower.includes('darwin')) return '🍎 macOS';
  if (lower.includes('win')) return '🪟 Windows';
  return platform;
}
