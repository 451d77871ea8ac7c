// The menu of a bot tile: copy its id, open its conversation, reset its agent, delete it.
import { useRef, useState } from 'react';
import { MenuItem, MenuSeparator, useDismiss } from '../../chat/ui';
import { refreshLocalBotIds } from '../../core/sync';
import { useBusy } from '../../core/busy';
import { BotDeleteChoice } from './BotDeleteChoice';
import { agentToDelete, deleteBotAndAgent, openBotConversation, resetBotAgent } from './botActions';
import { copyText } from '../../core/clipboard';
import { botDisplayName } from './botRules';
import type { UserBot } from './types';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';

export interface BotContextMenuProps {
  x: number;
  y: number;
  bot: UserBot;
  isCurrent: boolean;
  userId: string;
  onClose: () => void;
}

export const MENU_MIN_WIDTH = 180;
export const PANEL_MIN_WIDTH = 320;

// Where the menu and its delete panel go for a pointer at (x, y) in a W×H window.
export function placeBotMenu(x: number, y: number, W: number, H: number) {
  const left = Math.min(x, W - 200);
  const top = Math.min(y, H - 260);
  return { left, top, panelLeft: Math.min(left + 210, W - 340) };
}

export function BotContextMenu({ x, y, bot, isCurrent, userId, onClose }: BotContextMenuProps) {
  const [panel, setPanel] = useState(false);
  const [mode, setMode] = useState<0 | 1>(0);
  const [agentId, setAgentId] = useState<string | null>(null);
  const deleting = useBusy();
  const menuRef = useRef<HTMLDivElement>(null);
  // While the delete panel is open, a press outside leaves the menu open.
  useDismiss(menuRef, onClose, () => panel);

  const place = placeBotMenu(x, y, window.innerWidth, window.innerHeight);

  const copyId = async () => {
    await copyText(bot.bot_id);
    onClose();
  };

  const openConversation = async () => {
    await openBotConversation(bot);
    onClose();
  };

  const resetAgent = async () => {
    try {
      await resetBotAgent(bot.bot_id);
      await refreshLocalBotIds(userId);
    } catch (error) {
      console.error('Failed to reset agent sessions:', error);
    }
    onClose();
  };

  const showDelete = async () => {
    setAgentId(await agentToDelete(bot.bot_id));
    setMode(0);
    setPanel(true);
  };

  const confirmDelete = async () => {
    if ((await deleteBotAndAgent(bot.bot_id, mode === 1 ? agentId : null)).deleted) await refreshLocalBotIds(userId);
    setPanel(false);
    onClose();
  };

  const avatar = absoluteUrl(bot.avatar_url);
  return (
    <>
      {!panel && (
        <div
          ref={menuRef}
          className="bots-menu"
          role="menu"
          data-testid="bot-menu"
          style={{ left: place.left, top: place.top, minWidth: MENU_MIN_WIDTH }}
        >
          <div className="bots-menu-head">
            <span className="bots-avatar bots-avatar-small">{avatar ? <img src={avatar} alt="" /> : initialOf(bot.name, 'B')}</span>
            <span className="bots-menu-title">
              <span>{botDisplayName(bot.name)}</span>
              <span className="bots-muted">{bot.bot_id}</span>
            </span>
          </div>
          <MenuSeparator />
          <MenuItem onClick={() => void copyId()}>复制ID</MenuItem>
          <MenuItem onClick={() => void openConversation()}>发送私信</MenuItem>
          <MenuItem disabled={!isCurrent} onClick={() => void resetAgent()}>
            恢复初始化{!isCurrent && <span className="bots-tag">其他设备</span>}
          </MenuItem>
          <MenuSeparator />
          <MenuItem danger onClick={() => void showDelete()}>
            删除机器人
          </MenuItem>
        </div>
      )}
      {panel && (
        <div className="bots-menu bots-menu-panel" data-testid="bot-menu-panel" style={{ left: place.panelLeft, top: place.top, minWidth: PANEL_MIN_WIDTH }}>
          <BotDeleteChoice
            agentId={agentId}
            offerAgent={isCurrent}
            mode={mode}
            onMode={setMode}
            busy={deleting}
            onCancel={() => setPanel(false)}
            onConfirm={confirmDelete}
          />
        </div>
      )}
    </>
  );
}
