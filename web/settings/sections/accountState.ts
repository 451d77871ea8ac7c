// The account page's state: what the service says of the account, loaded on showing and again
// once this device's session is registered (once per showing, device and user).
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAppStore } from '../../core/store';
import { loadAccount, registerThisDevice, type AccountView } from './accountRoad';

const NOTHING_YET: AccountView = { account: null, sessions: [], logs: [], security: null };

export function useAccountView(userId: string): { view: AccountView; reload: () => void } {
  const deviceInfo = useAppStore((s) => s.deviceInfo);
  const [view, setView] = useState(NOTHING_YET);
  const registered = useRef(false);

  const load = useCallback(() => {
    if (userId) void loadAccount(userId, (patch) => setView((before) => ({ ...before, ...patch })));
  }, [userId]);

  useEffect(load, [load]);

  useEffect(() => {
    registered.current = false;
  }, [userId, deviceInfo]);
  useEffect(() => {
    if (!userId || !deviceInfo || registered.current) return;
    let live = true;
    void registerThisDevice(userId, deviceInfo).then((done) => {
      if (!done) return;
      registered.current = true;
      if (live) load();
    });
    return () => {
      live = false;
    };
  }, [userId, deviceInfo, load]);

  return { view, reload: load };
}
