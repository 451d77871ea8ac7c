import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
const sync = vi.hoisted(() => ({ refreshLocalBotIds: vi.fn() }));

vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));
vi.mock('../../core/sync', () => sync);

import { BotContextMenu, placeBotMenu } from './BotContextMenu';
import { ToastHost } from '../../chat/ui';
import { useAppStore } from '../../core/store';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const BOT = { bot_id: '100000001', name: 'helper', avatar_url: '' };

function renderMenu(isCurrent = true) {
  const onClose = vi.fn();
  render(
    <>
      <BotContextMenu x={10} y={20} bot={BOT} isCurrent={isCurrent} userId="u12345" onClose={onClose} />
      <ToastHost />
    </>,
  );
  return onClose;
}

beforeEach(() => {
  api = stubApi();
  native.invoke.mockReset();
  sync.refreshLocalBotIds.mockReset();
  sync.refreshLocalBotIds.mockResolvedValue(undefined);
  api.getBotAgentBinding.mockResolvedValue({ bound: true, agent_id: 'openclaw/helper' });
  api.getDMs.mockResolvedValue([]);
  setSignedInStore({ serverUser: { id: 'u12345', username: 'me' }, dmChannels: [], userSettingsOpen: true });
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('placement', () => {
  it.each([
    // x, y, W, H -> menu left, top, panel left
    [10, 20, 1120, 600, 10, 20, 220],
    [1100, 590, 1120, 600, 920, 340, 780],
    [700, 100, 1120, 600, 700, 100, 780],
  ])('pointer (%i, %i) in %ix%i', (x, y, W, H, left, top, panelLeft) => {
    expect(placeBotMenu(x, y, W, H)).toEqual({ left, top, panelLeft });
  });
});

describe('items', () => {
  it('shows the bot and its four items in order', () => {
    renderMenu();
    const menu = screen.getByTestId('bot-menu');
    expect(menu.textContent).toContain('helper');
    expect(menu.textContent).toContain('100000001');
    expect(Array.from(menu.querySelectorAll('button')).map((b) => b.textContent)).toEqual(['复制ID', '发送私信', '恢复初始化', '删除机器人']);
  });

  it('copies the id and closes', async () => {
    const onClose = renderMenu();
    fireEvent.click(screen.getByText('复制ID'));
    await settle();
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('100000001');
    expect(onClose).toHaveBeenCalled();
  });

  it('closes on a press outside or Escape', () => {
    const onClose = renderMenu();
    fireEvent.mouseDown(screen.getByTestId('bot-menu'));
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.mouseDown(document.body);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('opens a new conversation and leaves the settings', async () => {
    api.createDM.mockResolvedValue({ id: 'dm42' });
    const onClose = renderMenu();
    fireEvent.click(screen.getByText('发送私信'));
    await settle();
    const state = useAppStore.getState();
    expect(state.dmChannels[0]).toMatchObject({ id: 'dm42', friendId: '100000001', friendName: 'helper' });
    expect(state.dmChannels[0]).not.toHaveProperty('avatar');
    expect([state.currentChannelId, state.dmMode, state.userSettingsOpen]).toEqual(['dm42', true, false]);
    expect(onClose).toHaveBeenCalled();
  });
});

describe('恢复初始化', () => {
  it('clears the sessions of the bound agent, then refreshes the local bot ids', async () => {
    const onClose = renderMenu();
    fireEvent.click(screen.getByText('恢复初始化'));
    await settle();
    expect(api.getBotAgentBinding).toHaveBeenCalledWith('100000001');
    expect(native.invoke).toHaveBeenCalledWith('clear_agent_sessions', { agentId: 'helper', account: 'u12345' });
    expect(sync.refreshLocalBotIds).toHaveBeenCalledWith('u12345');
    expect(onClose).toHaveBeenCalled();
    expect(screen.getByText('已重置 agent helper 的会话')).toBeTruthy();
  });

  it('sends no command for an unbound bot and still refreshes', async () => {
    api.getBotAgentBinding.mockResolvedValue({ bound: false });
    renderMenu();
    fireEvent.click(screen.getByText('恢复初始化'));
    await settle();
    expect(native.invoke).not.toHaveBeenCalled();
    expect(screen.getByText('恢复初始化失败：该机器人未绑定 agent')).toBeTruthy();
    expect(sync.refreshLocalBotIds).toHaveBeenCalled();
  });

  it('shows a failed binding lookup and sends no command', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.getBotAgentBinding.mockRejectedValue(new Error('服务不可用'));
    const onClose = renderMenu();
    fireEvent.click(screen.getByText('恢复初始化'));
    await settle();
    expect(native.invoke).not.toHaveBeenCalled();
    expect(screen.getByText('恢复初始化失败：服务不可用')).toBeTruthy();
    expect(onClose).toHaveBeenCalled();
  });

  it('shows a failed clear, logs it and skips the refresh', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    native.invoke.mockRejectedValue('Gateway 未连接，无法重置 agent helper 的会话');
    const onClose = renderMenu();
    fireEvent.click(screen.getByText('恢复初始化'));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to reset agent sessions:', 'Gateway 未连接，无法重置 agent helper 的会话');
    expect(screen.getByText('恢复初始化失败：Gateway 未连接，无法重置 agent helper 的会话')).toBeTruthy();
    expect(sync.refreshLocalBotIds).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('is greyed and inert for a bot of another device', async () => {
    const onClose = renderMenu(false);
    const item = screen.getByText('恢复初始化').closest('button')!;
    expect(item.disabled).toBe(true);
    expect(item.textContent).toContain('其他设备');
    fireEvent.click(item);
    await settle();
    expect(api.getBotAgentBinding).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('删除机器人', () => {
  async function openPanel(isCurrent = true) {
    const onClose = renderMenu(isCurrent);
    fireEvent.click(screen.getByText('删除机器人'));
    await settle();
    return onClose;
  }

  it('replaces the menu by the panel, which presses do not close but Escape does', async () => {
    const onClose = await openPanel();
    expect(screen.queryByTestId('bot-menu')).toBeNull();
    expect(screen.getByTestId('bot-menu-panel').textContent).toContain('同时删除 OpenClaw Agent: helper');
    fireEvent.mouseDown(document.body);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(onClose).toHaveBeenCalled();
    expect(api.deleteBot).not.toHaveBeenCalled();
  });

  it('offers only the bot for another device', async () => {
    await openPanel(false);
    expect(screen.queryByTestId('bot-delete-with-agent')).toBeNull();
    expect(screen.getByText('仅删除澜贝机器人')).toBeTruthy();
  });

  it('cancel shows the menu again', async () => {
    await openPanel();
    fireEvent.click(screen.getByText('取消'));
    expect(screen.getByTestId('bot-menu')).toBeTruthy();
  });

  it('deletes the bot with its agent and always refreshes the local bot ids', async () => {
    const order: string[] = [];
    api.deleteBot.mockImplementation(async () => order.push('deleteBot'));
    native.invoke.mockImplementation(async (cmd: string) => order.push(cmd));
    api.getDMs.mockImplementation(async () => (order.push('getDMs'), []));
    sync.refreshLocalBotIds.mockImplementation(async () => order.push('refresh'));
    const onClose = await openPanel();
    fireEvent.click(screen.getByTestId('bot-delete-with-agent'));
    fireEvent.click(screen.getByText('确定删除'));
    await settle();
    expect(order).toEqual(['deleteBot', 'delete_openclaw_agent', 'getDMs', 'refresh']);
    expect(native.invoke).toHaveBeenCalledWith('delete_openclaw_agent', { agentId: 'helper', account: 'u12345' });
    expect(onClose).toHaveBeenCalled();
  });

  it('skips the later steps when the bot cannot be deleted', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.deleteBot.mockRejectedValue(new Error('denied'));
    const onClose = await openPanel();
    fireEvent.click(screen.getByTestId('bot-delete-with-agent'));
    fireEvent.click(screen.getByText('确定删除'));
    await settle();
    expect(native.invoke).not.toHaveBeenCalled();
    expect(api.getDMs).not.toHaveBeenCalled();
    expect(sync.refreshLocalBotIds).not.toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });
});
