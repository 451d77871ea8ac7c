// The version page's and the update dialog's calls to this machine: the program's version, its
// update server and platform, the check for a newer version and its installation.
import { invokeForPage } from '../../core/native';
import { DEFAULT_PLATFORM } from './updateRules';
import type { UpdateInfo } from './types';

// '?' when it cannot be told.
export async function appVersion(): Promise<string> {
  try {
    const answer = await invokeForPage<unknown>('get_app_version');
    return answer === null || answer === undefined ? '?' : String(answer);
  } catch {
    return '?';
  }
}

const withoutScheme = (url: string) => url.replace(/^[a-zA-Z][a-zA-Z0-9+.-]*:\/\//, '');

// The update server without its scheme; '?' when it cannot be told.
export async function updateServer(): Promise<string> {
  try {
    const answer = await invokeForPage<unknown>('get_update_server');
    return typeof answer === 'string' ? withoutScheme(answer) : '?';
  } catch {
    return '?';
  }
}

// The platform's name; null for an answer that names none, the default one when none came.
export async function platformName(): Promise<string | null> {
  try {
    const answer = await invokeForPage<unknown>('get_platform');
    if (typeof answer === 'string') return answer;
    if (answer && typeof (answer as { platform?: unknown }).platform === 'string') return (answer as { platform: string }).platform;
    return null;
  } catch {
    return DEFAULT_PLATFORM;
  }
}

export function checkUpdate(): Promise<UpdateInfo> {
  return invokeForPage<UpdateInfo>('check_update');
}

export async function installUpdate(info: UpdateInfo, downloadUrl: string, password: string): Promise<void> {
  await invokeForPage('install_update', { downloadUrl, password, packageType: info.package_type || 'deb' });
}
