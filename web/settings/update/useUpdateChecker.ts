// Asks the updater whether a newer version exists; the chat service's changelog, when it has one,
// replaces the updater's.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiClient } from '../../core/api/client';
import { invokeForPage } from '../../core/native';
import { failureText } from '../../core/failure';
import { DEFAULT_PLATFORM } from './updateRules';
import type { PlatformInfo, UpdateInfo } from './types';

export const AUTO_CHECK_DELAY_MS = 3000;

export interface UpdateChecker {
  updateInfo: UpdateInfo | null;
  platform: string;
  error: string;
  check: () => Promise<void>;
}

export function useUpdateChecker(auto = false): UpdateChecker {
  const [updateInfo, setUpdateInfo] = useState<UpdateInfo | null>(null);
  const [platform, setPlatform] = useState(DEFAULT_PLATFORM);
  const [error, setError] = useState('');
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    invokeForPage<PlatformInfo>('get_platform')
      .then((info) => {
        if (live.current && info?.platform) setPlatform(info.platform);
      })
      .catch(() => {});
    return () => {
      live.current = false;
    };
  }, []);

  const check = useCallback(async () => {
    setError('');
    try {
      let info = await invokeForPage<UpdateInfo>('check_update');
      try {
        const doc = await apiClient.request<{ changelog?: unknown }>('/api/pelmar/version');
        if (Array.isArray(doc?.changelog) && doc.changelog.length > 0) info = { ...info, changelog: doc.changelog as string[] };
      } catch (err) {
        console.warn('[useUpdateChecker] 获取服务端 changelog 失败，使用默认:', failureText(err, String(err)));
      }
      if (live.current) setUpdateInfo(info);
    } catch (err) {
      if (live.current) setError(failureText(err, '检查更新失败'));
    }
  }, []);

  useEffect(() => {
    if (!auto) return;
    const timer = setTimeout(() => void check(), AUTO_CHECK_DELAY_MS);
    return () => clearTimeout(timer);
  }, [auto, check]);

  return { updateInfo, platform, error, check };
}
