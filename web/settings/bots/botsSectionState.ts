// The bot manager's state: the account's bots by device, this machine's bindings of them, the bot
// shown in detail, its context menu, the deletion asked for, and which creation dialog is open.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { getDeviceName, getMachineHash } from '../../core/identity';
import { useBusy, type Busy } from '../../core/busy';
import { announceLocalBots, refreshLocalBotIds } from '../../core/sync';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import { agentToDelete, deleteBotAndAgent, syncAgentOwners } from './botActions';
import { addBinding, currentDeviceKey } from './botRules';
import { loadBots, refreshConversations } from './botsRoad';
import type { AgentBotBindings, DeviceGroup, UserBot } from './types';

export interface MenuState {
  x: number;
  y: number;
  bot: UserBot;
  isCurrent: boolean;
}

export interface DeleteState {
  botId: string;
  mode: 0 | 1;
  agentId: string | null;
}

export type CreationDialog = 'template' | 'create' | 'bind' | null;

export function useBotsSection(userId: string) {
  const [allBots, setAllBots] = useState<UserBot[]>([]);
  const [groups, setGroups] = useState<DeviceGroup[]>([]);
  const [deviceOf, setDeviceOf] = useState<Record<string, string>>({});
  const [machineHash, setMachineHash] = useState('');
  const [deviceName, setDeviceName] = useState('');
  const [bindings, setBindings] = useState<AgentBotBindings>({});
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [deletion, setDeletion] = useState<DeleteState | null>(null);
  const deleting: Busy = useBusy();
  const [openDialog, setOpenDialog] = useState<CreationDialog>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const hashRef = useRef('');
  // The page's life: its loads and refreshes answer into it only while it is shown.
  const opening = useOpeningScope(true, 'bot manager');

  const load = useCallback(
    async (hash?: string) => {
      try {
        await loadBots(
          opening(),
          userId,
          currentDeviceKey(hash ?? hashRef.current),
          (listing) => {
            setAllBots(listing.allBots);
            setGroups(listing.groups);
            setDeviceOf(listing.deviceOf);
          },
          setBindings,
        );
      } catch (error) {
        if (!isSessionEnded(error)) console.error('Failed to load bots:', error);
      }
    },
    [userId, opening],
  );

  useEffect(() => {
    let live = true;
    void Promise.all([getMachineHash(), getDeviceName()]).then(([hash, name]) => {
      if (!live) return;
      hashRef.current = hash;
      setMachineHash(hash);
      setDeviceName(name);
      if (userId) void load(hash);
    });
    return () => {
      live = false;
    };
  }, [userId, load]);

  const selected = allBots.find((b) => b.bot_id === selectedId) ?? null;

  const changeBot = (botId: string, fields: Partial<UserBot>) => {
    const apply = (bot: UserBot) => (bot.bot_id === botId ? { ...bot, ...fields } : bot);
    setAllBots((bots) => bots.map(apply));
    setGroups((list) => list.map((g) => ({ ...g, bots: g.bots.map(apply) })));
  };

  // A bot made or bound here answers at once, so it is reported online now; the listing after that
  // report shows the state the service then holds.
  const afterCreation = () => {
    void load();
    void refreshLocalBotIds(userId);
    void refreshConversations(opening(), userId);
    void announceLocalBots().then(() => load());
  };

  const afterBinding = (bot: UserBot, agentAccount: string) => {
    setBindings((map) => {
      const next = { ...map };
      addBinding(next, bot, agentAccount);
      return next;
    });
    afterCreation();
  };

  const openDeletion = async (botId: string) => {
    setDeletion({ botId, mode: 0, agentId: null });
    const agentId = await agentToDelete(botId, machineHash);
    setDeletion((d) => (d && d.botId === botId ? { ...d, agentId } : d));
  };

  const confirmDeletion = async () => {
    if (!deletion) return;
    const { botId, mode, agentId } = deletion;
    const { deleted } = await deleteBotAndAgent(botId, mode === 1 ? agentId : null);
    if (deleted) {
      const remaining = allBots.filter((b) => b.bot_id !== botId);
      setAllBots(remaining);
      if (selectedId === botId) setSelectedId(null);
      if (remaining.length > 0) void load();
      else {
        setGroups([]);
        // No bot of this account is left to hold an agent here.
        void syncAgentOwners(userId, {});
      }
      // The last bot too: this machine's bot ids must drop it, or its messages still reach the agent.
      void refreshLocalBotIds(userId);
    }
    setDeletion(null);
  };

  const openMenu = (event: MouseEvent, bot: UserBot, isCurrent: boolean) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, bot, isCurrent });
  };

  const closeMenu = () => {
    setMenu(null);
    void load();
  };

  return {
    groups,
    machineHash,
    deviceName,
    bindings,
    selected,
    // The device the service records the shown bot on, if any.
    recordedDevice: selected ? deviceOf[selected.bot_id] : undefined,
    setSelectedId,
    deletion,
    setDeletion,
    deleting,
    openDialog,
    setOpenDialog,
    menu,
    openMenu,
    closeMenu,
    load,
    changeBot,
    afterCreation,
    afterBinding,
    openDeletion,
    confirmDeletion,
  };
}

export type BotsSectionState = ReturnType<typeof useBotsSection>;
