// The identity groups page's list: loaded for the community, again after every change; a move
// shows the new order at once and waits for its answer before the next one.
import { useCallback, useEffect, useState } from 'react';
import { useBusy } from '../../core/busy';
import type { IdentityGroup } from '../services';
import { failureText } from '../../core/failure';
import { deleteIdentityGroup, loadIdentityGroups, reorderIdentityGroups } from './identityGroupsRoad';

export function useIdentityGroups(guildId: string) {
  const [groups, setGroups] = useState<IdentityGroup[]>([]);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState('');
  const moving = useBusy();

  const load = useCallback(async () => {
    setLoading(true);
    setLoadError('');
    try {
      setGroups(await loadIdentityGroups(guildId));
    } catch (error) {
      setLoadError(failureText(error, '加载身份组失败'));
    } finally {
      setLoading(false);
    }
  }, [guildId]);

  useEffect(() => {
    if (guildId) void load();
  }, [guildId, load]);

  const remove = async (group: IdentityGroup) => {
    await deleteIdentityGroup(guildId, group);
    void load();
  };

  const move = async (index: number, delta: -1 | 1) => {
    const other = index + delta;
    if (other < 0 || other >= groups.length) return;
    const next = [...groups];
    [next[index], next[other]] = [next[other], next[index]];
    setGroups(next);
    try {
      await reorderIdentityGroups(guildId, next);
    } catch {
      void load();
    }
  };

  return { groups, loading, loadError, load, remove, move, moving };
}
