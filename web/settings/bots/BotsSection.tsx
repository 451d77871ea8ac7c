// The bot manager: the user's bots grouped by the device whose agents they belong to.
import { type MouseEvent } from 'react';
import { Bot, Link2, Plus, Sparkles } from 'lucide-react';
import { Modal, Z_ORDER } from '../../chat/ui';
import { BindDialog } from './BindDialog';
import { BotContextMenu } from './BotContextMenu';
import { BotDeleteChoice } from './BotDeleteChoice';
import { BotDetailDialog } from './BotDetailDialog';
import { CreateBotDialog } from './CreateBotDialog';
import { TemplateBotDialog } from './TemplateBotDialog';
import { openBotConversation } from './botActions';
import { botDisplayName, newestFirst } from './botRules';
import { useBotsSection, type BotsSectionState, type CreationDialog } from './botsSectionState';
import type { DeviceGroup, UserBot } from './types';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import './bots.css';

export interface BotsSectionProps {
  userId: string;
}

export function BotsSection({ userId }: BotsSectionProps) {
  const state = useBotsSection(userId);
  const { groups, selected, deletion, setDeletion, deleting, openDialog, setOpenDialog, menu, machineHash, deviceName } = state;
  const creation = { onClose: () => setOpenDialog(null), onSuccess: state.afterCreation, userId, machineHash, deviceName };
  return (
    <div className="bots-section" data-testid="bots-section">
      <h2 className="bots-heading">我的机器人</h2>
      <p className="bots-muted">管理和配置你的AI助手，你可以任选一种方式来创建你的机器人。</p>
      <BotsToolbar onOpen={setOpenDialog} />
      <BotDevices groups={groups} onSelect={state.setSelectedId} onMenu={state.openMenu} />

      {selected && (
        <BotDetailDialog
          key={selected.bot_id}
          bot={selected}
          canResetToken={state.recordedDevice === undefined || state.recordedDevice === machineHash}
          onClose={() => state.setSelectedId(null)}
          onBotChanged={state.changeBot}
          onSaved={() => {
            state.setSelectedId(null);
            void state.load();
          }}
          onDelete={() => void state.openDeletion(selected.bot_id)}
          onOpenConversation={() => openBotConversation(selected, () => state.setSelectedId(null))}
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
            onConfirm={state.confirmDeletion}
          />
        </Modal>
      )}

      <TemplateBotDialog isOpen={openDialog === 'template'} {...creation} />
      <CreateBotDialog isOpen={openDialog === 'create'} {...creation} />
      <BindDialog isOpen={openDialog === 'bind'} {...creation} onSuccess={state.afterBinding} botBindings={state.bindings} />
      {menu && <BotContextMenu x={menu.x} y={menu.y} bot={menu.bot} isCurrent={menu.isCurrent} userId={userId} onClose={state.closeMenu} />}
    </div>
  );
}

function BotsToolbar({ onOpen }: { onOpen: (dialog: CreationDialog) => void }) {
  return (
    <div className="bots-toolbar">
      <button
        type="button"
        className="bots-button bots-button-primary"
        title="如果你并不熟悉openclaw的操作，推荐选择模板方式，帮你一键搞定各种设置，创建你需要的机器人。"
        onClick={() => onOpen('template')}
      >
        <Sparkles size={16} /> 模板创建机器人
      </button>
      <button type="button" className="bots-button" title="如果你是龙虾高手，也不嫌麻烦，你就用这个方式创建。" onClick={() => onOpen('create')}>
        <Plus size={16} /> 自主创建机器人
      </button>
      <button type="button" className="bots-button" title="绑定 OpenClaw Agent" onClick={() => onOpen('bind')}>
        <Link2 size={16} /> 绑定openclaw agent
      </button>
    </div>
  );
}

interface BotDevicesProps {
  groups: DeviceGroup[];
  onSelect: (botId: string) => void;
  onMenu: BotsSectionState['openMenu'];
}

function BotDevices({ groups, onSelect, onMenu }: BotDevicesProps) {
  if (groups.length === 0) {
    return (
      <div className="bots-empty">
        <Bot size={40} />
        <div>还没有机器人</div>
        <div className="bots-muted">点击上方按钮创建你的第一个AI助手</div>
      </div>
    );
  }
  return (
    <div className="bots-devices">
      {groups.map((group, index) => (
        <section key={`${group.deviceId}-${index}`} className={group.isCurrent ? 'bots-device bots-device-current' : 'bots-device'} data-testid="bot-device">
          <header className="bots-device-head">
            <span className="bots-device-name">{group.deviceName}</span>
            <span className={group.machineStatus === 'online' ? 'bots-online' : 'bots-offline'}>{group.machineStatus === 'online' ? '● 在线' : '○ 离线'}</span>
            <span className="bots-count">{`${group.bots.length} 个`}</span>
          </header>
          {group.bots.length === 0 ? (
            <div className="bots-muted">暂无机器人</div>
          ) : (
            <div className="bots-tiles">
              {newestFirst(group.bots).map((bot) => (
                <BotTile key={bot.bot_id} bot={bot} onSelect={onSelect} onMenu={(e) => onMenu(e, bot, group.isCurrent)} />
              ))}
            </div>
          )}
        </section>
      ))}
    </div>
  );
}

function BotTile({ bot, onSelect, onMenu }: { bot: UserBot; onSelect: (botId: string) => void; onMenu: (event: MouseEvent) => void }) {
  return (
    <button type="button" className="bots-tile" data-testid="bot-tile" onClick={() => onSelect(bot.bot_id)} onContextMenu={onMenu}>
      <span className="bots-avatar">{bot.avatar_url ? <img src={absoluteUrl(bot.avatar_url)} alt="" /> : initialOf(bot.name, 'B')}</span>
      <span className="bots-tile-name">{botDisplayName(bot.name)}</span>
    </button>
  );
}
