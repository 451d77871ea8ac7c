// The bot manager: the user's bots grouped by the device whose agents they belong to.
import { useCallback, useEffect, useRef, useState, type MouseEvent } from 'react';
import { Bot, Link2, Plus, Sparkles } from 'lucide-react';
import { getDeviceName, getMachineHash } from '../../core/identity';
import { useAppStore } from '../../core/store';
import { useBusy } from '../../core/busy';
import { Modal, Z_ORDER } from '../../chat/ui';
import { announceLocalBots, refreshLocalBotIds } from '../../core/sync';
import { BindDialog } from './BindDialog';
import { BotContextMenu } from './BotContextMenu';
import { BotDeleteChoice } from './BotDeleteChoice';
import { BotDetailDialog } from './BotDetailDialog';
import { CreateBotDialog } from './CreateBotDialog';
import { TemplateBotDialog } from './TemplateBotDialog';
import { agentToDelete, deleteBotAndAgent, openBotConversation, syncAgentOwners } from './botActions';
import { addBinding, bindingCounts, botDisplayName, currentDeviceKey, groupDevices, newestFirst } from './botRules';
import { apiClient, type ApiClient } from '../../core/api';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import type { AgentBotBindings, BotBinding, DeviceGroup, UserBot } from './types';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import './bots.css';

export interface BotsSectionProps {
  userId: string;
}

interface MenuState {
  x: number;
  y: number;
  bot: UserBot;
  isCurrent: boolean;
}

interface DeleteState {
  botId: string;
  mode: 0 | 1;
  agentId: string | null;
}

// This machine's bindings of the given bots, by agent account; `complete` unless a bot's binding
// stayed unknown.
async function loadBindings(api: ApiClient, bots: UserBot[], key: string): Promise<{ map: AgentBotBindings; complete: boolean }> {
  const map: AgentBotBindings = {};
  const take = (bot: UserBot, binding: BotBinding | undefined) => {
    if (bindingCounts(binding, key)) addBinding(map, bot, binding.agent_id);
  };
  let complete = true;
  try {
    const batch = await api.getBatchBotBindings(bots.map((b) => b.bot_id));
    for (const bot of bots) take(bot, batch?.[bot.bot_id]);
  } catch {
    for (const bot of bots) {
      try {
        take(bot, await api.getBotAgentBinding(bot.bot_id));
      } catch {
        complete = false; // this bot's binding stays unknown
      }
    }
  }
  return { map, complete };
}

async function refreshConversations(api: ApiClient, userId: string): Promise<void> {
  if (!userId) return;
  try {
    useAppStore.getState().setDMChannels(await api.getDMs(userId));
  } catch (error) {
    if (!isSessionEnded(error)) console.error('Failed to refresh DM channels:', error);
  }
}

export function BotsSection({ userId }: BotsSectionProps) {
  const [allBots, setAllBots] = useState<UserBot[]>([]);
  const [groups, setGroups] = useState<DeviceGroup[]>([]);
  const [deviceOf, setDeviceOf] = useState<Record<string, string>>({});
  const [machineHash, setMachineHash] = useState('');
  const [deviceName, setDeviceName] = useState('');
  const [bindings, setBindings] = useState<AgentBotBindings>({});
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [deletion, setDeletion] = useState<DeleteState | null>(null);
  const deleting = useBusy();
  const [openDialog, setOpenDialog] = useState<'template' | 'create' | 'bind' | null>(null);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const hashRef = useRef('');
  // The page's life: its loads and refreshes answer into it only while it is shown.
  const opening = useOpeningScope(true, 'bot manager');

  const load = useCallback(
    async (hash?: string) => {
      const key = currentDeviceKey(hash ?? hashRef.current);
      const api = apiClient.in(opening());
      try {
        const answer = await api.getBots(userId);
        const listing = groupDevices(answer?.devices ?? [], key);
        setAllBots(listing.allBots);
        setGroups(listing.groups);
        setDeviceOf(listing.deviceOf);
        const { map, complete } = await loadBindings(api, listing.allBots, key);
        setBindings(map);
        // This machine's record of whose agent is whose follows the service's whole answer.
        if (complete) await syncAgentOwners(userId, map);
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
    void refreshConversations(apiClient.in(opening()), userId);
    void announceLocalBots().then(() => load());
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

  const onTileMenu = (event: MouseEvent, bot: UserBot, isCurrent: boolean) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, bot, isCurrent });
  };

  const recordedDevice = selected ? deviceOf[selected.bot_id] : undefined;
  return (
    <div className="bots-section" data-testid="bots-section">
      <h2 className="bots-heading">我的机器人</h2>
      <p className="bots-muted">管理和配置你的AI助手，你可以任选一种方式来创建你的机器人。</p>
      <div className="bots-toolbar">
        <button
          type="button"
          className="bots-button bots-button-primary"
          title="如果你并不熟悉openclaw的操作，推荐选择模板方式，帮你一键搞定各种设置，创建你需要的机器人。"
          onClick={() => setOpenDialog('template')}
        >
          <Sparkles size={16} /> 模板创建机器人
        </button>
        <button type="button" className="bots-button" title="如果你是龙虾高手，也不嫌麻烦，你就用这个方式创建。" onClick={() => setOpenDialog('create')}>
          <Plus size={16} /> 自主创建机器人
        </button>
        <button type="button" className="bots-button" title="绑定 OpenClaw Agent" onClick={() => setOpenDialog('bind')}>
          <Link2 size={16} /> 绑定openclaw agent
        </button>
      </div>

      {groups.length === 0 ? (
        <div className="bots-empty">
          <Bot size={40} />
          <div>还没有机器人</div>
          <div className="bots-muted">点击上方按钮创建你的第一个AI助手</div>
        </div>
      ) : (
        <div className="bots-devices">
          {groups.map((group, index) => (
            <section key={`${group.deviceId}-${index}`} className={group.isCurrent ? 'bots-device bots-device-current' : 'bots-device'} data-testid="bot-device">
              <header className="bots-device-head">
                <span className="bots-device-name">{group.deviceName}</span>
                <span className={group.machineStatus === 'online' ? 'bots-online' : 'bots-offline'}>
                  {group.machineStatus === 'online' ? '● 在线' : '○ 离线'}
                </span>
                <span className="bots-count">{`${group.bots.length} 个`}</span>
              </header>
              {group.bots.length === 0 ? (
                <div className="bots-muted">暂无机器人</div>
              ) : (
                <div className="bots-tiles">
                  {newestFirst(group.bots).map((bot) => (
                    <button
                      type="button"
                      key={bot.bot_id}
                      className="bots-tile"
                      data-testid="bot-tile"
                      onClick={() => setSelectedId(bot.bot_id)}
                      onContextMenu={(e) => onTileMenu(e, bot, group.isCurrent)}
                    >
                      <span className="bots-avatar">{bot.avatar_url ? <img src={absoluteUrl(bot.avatar_url)} alt="" /> : initialOf(bot.name, 'B')}</span>
                      <span className="bots-tile-name">{botDisplayName(bot.name)}</span>
                    </button>
                  ))}
                </div>
              )}
            </section>
          ))}
        </div>
      )}

      {selected && (
        <BotDetailDialog
          key={selected.bot_id}
          bot={selected}
          canResetToken={recordedDevice === undefined || recordedDevice === machineHash}
          onClose={() => setSelectedId(null)}
          onBotChanged={changeBot}
          onSaved={() => {
            setSelectedId(null);
            void load();
          }}
          onDelete={() => void openDeletion(selected.bot_id)}
          onOpenConversation={() => openBotConversation(selected, () => setSelectedId(null))}
        />
      )}

      {deletion && (
        <Modal isOpen onClose={() => setDeletion(null)} dismissible={!deleting.busy} width={380} layer={Z_ORDER.confirmDialog} testId="bot-delete-confirm" label="删除机器人">
          <BotDeleteChoice
            agentId={deletion.agentId}
            offerAgent
            mode={deletion.mode}
            onMode={(mode) => setDeletion((d) => (d ? { ...d, mode } : d))}
            busy={deleting}
            onCancel={() => setDeletion(null)}
            onConfirm={confirmDeletion}
          />
        </Modal>
      )}

      <TemplateBotDialog
        isOpen={openDialog === 'template'}
        onClose={() => setOpenDialog(null)}
        onSuccess={afterCreation}
        userId={userId}
        machineHash={machineHash}
        deviceName={deviceName}
      />
      <CreateBotDialog
        isOpen={openDialog === 'create'}
        onClose={() => setOpenDialog(null)}
        onSuccess={afterCreation}
        userId={userId}
        machineHash={machineHash}
        deviceName={deviceName}
      />
      <BindDialog
        isOpen={openDialog === 'bind'}
        onClose={() => setOpenDialog(null)}
        onSuccess={(bot, agentAccount) => {
          setBindings((map) => {
            const next = { ...map };
            addBinding(next, bot, agentAccount);
            return next;
          });
          afterCreation();
        }}
        userId={userId}
        botBindings={bindings}
        machineHash={machineHash}
        deviceName={deviceName}
      />
      {menu && (
        <BotContextMenu
          x={menu.x}
          y={menu.y}
          bot={menu.bot}
          isCurrent={menu.isCurrent}
          userId={userId}
          onClose={() => {
            setMenu(null);
            void load();
          }}
        />
      )}
    </div>
  );
}
