// The channel settings' state kept across its tabs: the member list, loaded when the members tab
// is chosen or shows another channel (a reopening alone keeps it), and the bot rule's switch.
import { useEffect, useRef, useState } from 'react';
import { apiClient } from '../../core/api';
import { useAppStore } from '../../core/store';
import type { Scope } from '../../core/session';
import type { ChannelMember } from './channelMembers';
import { loadChannelMembers } from './channelSettingsRoad';

export type ChannelSettingsTab = 'info' | 'members' | 'rules';

export function useChannelMembers(isOpen: boolean, tab: ChannelSettingsTab, channelId: string, opening: () => Scope) {
  const [members, setMembers] = useState<ChannelMember[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const loaded = useRef<{ tab: ChannelSettingsTab; channelId: string } | null>(null);

  // The list belongs to the opening and the channel it was asked for.
  const reload = async () => {
    const id = channelId;
    setLoading(true);
    let list: ChannelMember[];
    try {
      list = await loadChannelMembers(apiClient.in(opening()), id);
    } catch {
      // Closed before the answer: the next opening asks again.
      loaded.current = null;
      return;
    }
    if (loaded.current?.channelId !== id) return;
    setMembers(list);
    setLoading(false);
  };

  useEffect(() => {
    if (!isOpen) return;
    const last = loaded.current;
    loaded.current = { tab, channelId };
    if (tab === 'members' && (last?.tab !== 'members' || last.channelId !== channelId)) void reload();
  }, [isOpen, tab, channelId]);

  return { members, loading, search, setSearch, reload };
}

export type ChannelMembersState = ReturnType<typeof useChannelMembers>;

// The switch follows the stored rule, and moves at once when pressed.
export function useBotRule(isOpen: boolean, channelId: string): [boolean, (allow: boolean) => void] {
  const rules = useAppStore((s) => s.channelBotRules);
  const [allowBots, setAllowBots] = useState(true);
  useEffect(() => {
    setAllowBots(rules[channelId]?.allowBotAtMembers ?? true);
  }, [channelId, rules, isOpen]);
  return [allowBots, setAllowBots];
}
