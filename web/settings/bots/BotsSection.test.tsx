import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
const sync = vi.hoisted(() => ({ refreshLocalBotIds: vi.fn(), announceLocalBots: vi.fn(async () => {}) }));
const bindProps = vi.hoisted(() => ({ last: null as null | Record<string, unknown> }));

vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));
vi.mock('../../core/sync', () => sync);
vi.mock('../../core/identity', () => ({ getMachineHash: async () => 'hash1', getDeviceName: async () => 'Desk' }));
vi.mock('../AvatarChangeDialog', async () => {
  const { API_BASE_URL } = await import('../../core/service/config');
  return {
    AvatarChangeDialog: (p: { isOpen: boolean; onSelect: (url: string) => void; onClose: () => void }) =>
      p.isOpen ? (
        <button
          onClick={() => {
            p.onSelect(`${API_BASE_URL}/avatars/new.png`);
            p.onClose();
          }}
        >
          pick-avatar
        </button>
      ) : null,
  };
});
vi.mock('./TemplateBotDialog', () => ({ TemplateBotDialog: () => null }));
vi.mock('./CreateBotDialog', () => ({
  CreateBotDialog: (p: { isOpen: boolean; onSuccess: (bot: unknown) => void }) =>
    p.isOpen ? <button onClick={() => p.onSuccess({ bot_id: '900000001' })}>finish-create</button> : null,
}));
vi.mock('./BindDialog', () => ({
  BindDialog: (p: Record<string, unknown>) => {
    bindProps.last = p;
    return null;
  },
}));

import { BotsSection } from './BotsSection';
import { ToastHost } from '../../chat/ui';
import { useAppStore } from '../../core/store';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const DEVICES = {
  devices: [
    {
      device_id: 'other',
      device_name: 'Laptop',
      machine_status: 'online',
      bots: [{ bot_id: '300000003', name: 'Far', token: 'tok-far', create_time: '2024-01-01T00:00:00Z' }],
    },
    {
      device_id: 'hash1',
      device_name: 'Desk',
      machine_status: 'offline',
      bots: [
        { bot_id: '100000001', name: 'Old', token: 'tok-old', status: 'active', create_time: '2024-01-01T00:00:00Z' },
        { bot_id: '100000002', name: '', token: 'tok-new', create_time: '2025-01-01T00:00:00Z' },
      ],
    },
    { device_name: '', bots: [] },
  ],
};

async function renderSection() {
  render(
    <>
      <BotsSection userId="u12345" />
      <ToastHost />
    </>,
  );
  await settle();
  await settle();
}

// The native commands sent, but the record of this machine's bindings that every load sends.
const agentCommands = () => native.invoke.mock.calls.filter((c) => c[0] !== 'sync_openclaw_agent_owners');

function cards() {
  return screen.getAllByTestId('bot-device');
}

beforeEach(() => {
  api = stubApi();
  native.invoke.mockReset();
  sync.refreshLocalBotIds.mockReset();
  sync.refreshLocalBotIds.mockResolvedValue(undefined);
  api.getBots.mockResolvedValue(structuredClone(DEVICES));
  api.getBatchBotBindings.mockResolvedValue({});
  api.getBotAgentBinding.mockResolvedValue({ bound: false });
  api.getDMs.mockResolvedValue([]);
  bindProps.last = null;
  setSignedInStore({ serverUser: { id: 'u12345', username: 'me' }, dmChannels: [], userSettingsOpen: true, dmMode: false, currentChannelId: null });
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('the record of whose agent is whose', () => {
  const binding = { bound: true, agent_id: 'openclaw/old-agent', device_id: 'hash1' };
  const syncs = () => native.invoke.mock.calls.filter((c) => c[0] === 'sync_openclaw_agent_owners').map((c) => c[1]);

  it('hands this machine the bindings of a whole answer', async () => {
    api.getBatchBotBindings.mockResolvedValue({ '100000001': binding, '300000003': { bound: true, agent_id: 'openclaw/far', device_id: 'other' } });
    await renderSection();
    expect(syncs()).toEqual([{ account: 'u12345', bindings: [{ agentId: 'old-agent', botId: '100000001' }] }]);
  });

  it('hands over nothing when a binding stayed unknown', async () => {
    api.getBatchBotBindings.mockRejectedValue(new Error('busy'));
    api.getBotAgentBinding.mockImplementation(async (id: string) => {
      if (id === '100000002') throw new Error('busy');
      return id === '100000001' ? binding : { bound: false };
    });
    await renderSection();
    expect(bindProps.last?.botBindings).toEqual({ 'openclaw/old-agent': expect.objectContaining({ bot_id: '100000001' }) });
    expect(syncs()).toEqual([]);
  });

  it('releases them all when the last bot is deleted', async () => {
    api.getBots.mockResolvedValue({ devices: [{ device_id: 'hash1', bots: [{ bot_id: '100000001', name: 'Old' }] }] });
    api.getBatchBotBindings.mockResolvedValue({ '100000001': binding });
    api.getBotAgentBinding.mockResolvedValue(binding);
    api.deleteBot.mockResolvedValue({});
    native.invoke.mockResolvedValue(undefined);
    await renderSection();
    expect(syncs().at(-1)?.bindings).toHaveLength(1);
    fireEvent.click(screen.getAllByTestId('bot-tile')[0]);
    await settle();
    fireEvent.click(within(screen.getByTestId('bot-detail')).getByText('删除机器人'));
    await settle();
    fireEvent.click(within(screen.getByTestId('bot-delete-confirm')).getByText('确定删除'));
    await settle();
    expect(syncs().at(-1)).toEqual({ account: 'u12345', bindings: [] });
  });
});

describe('listing', () => {
  it('groups bots by device, this machine first, newest bot first', async () => {
    await renderSection();
    expect(api.getBots).toHaveBeenCalledWith('u12345');
    const [first, second, third] = cards();
    expect(cards()).toHaveLength(3);
    expect(first.textContent).toContain('本机 · Desk');
    expect(first.textContent).toContain('○ 离线');
    expect(first.textContent).toContain('2 个');
    expect(within(first).getAllByTestId('bot-tile').map((t) => t.textContent)).toEqual(['B未命名', 'OOld']);
    // a device without an id is this machine too, and keeps the service's order
    expect(second.textContent).toContain('本机 · ');
    expect(second.textContent).toContain('暂无机器人');
    expect(third.textContent).toContain('Laptop');
    expect(third.textContent).toContain('● 在线');
  });

  it('shows the empty state without devices', async () => {
    api.getBots.mockResolvedValue({ devices: [] });
    await renderSection();
    expect(screen.getByText('还没有机器人')).toBeTruthy();
    expect(screen.getByText('点击上方按钮创建你的第一个AI助手')).toBeTruthy();
  });

  it('keeps the list when a reload fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderSection();
    api.getBots.mockRejectedValueOnce(new Error('down'));
    fireEvent.contextMenu(screen.getAllByTestId('bot-tile')[0]);
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(api.getBots).toHaveBeenCalledTimes(2);
    expect(error).toHaveBeenCalledWith('Failed to load bots:', expect.any(Error));
    expect(cards()).toHaveLength(3);
  });
});

describe('bindings map', () => {
  it('keeps only bindings of this machine or of no device', async () => {
    api.getBatchBotBindings.mockResolvedValue({
      '100000001': { bound: true, agent_id: 'openclaw/old', device_id: 'hash1' },
      '100000002': { bound: true, agent_id: 'openclaw/nodevice' },
      '300000003': { bound: true, agent_id: 'openclaw/far', device_id: 'other' },
    });
    await renderSection();
    expect(api.getBatchBotBindings).toHaveBeenCalledWith(['300000003', '100000001', '100000002']);
    expect(bindProps.last?.botBindings).toEqual({
      'openclaw/old': { bot_id: '100000001', bot_name: 'Old', bot_avatar: undefined },
      'openclaw/nodevice': { bot_id: '100000002', bot_name: '未命名', bot_avatar: undefined },
    });
    expect(bindProps.last?.machineHash).toBe('hash1');
    expect(bindProps.last?.deviceName).toBe('Desk');
  });

  it('asks bot by bot when the batch fails, skipping single failures', async () => {
    api.getBatchBotBindings.mockRejectedValue(new Error('no batch'));
    api.getBotAgentBinding.mockImplementation(async (id: string) => {
      if (id === '100000001') throw new Error('one failed');
      return { bound: true, agent_id: `openclaw/a${id}` };
    });
    await renderSection();
    expect(api.getBotAgentBinding.mock.calls).toEqual([['300000003'], ['100000001'], ['100000002']]);
    expect(Object.keys(bindProps.last?.botBindings as object).sort()).toEqual(['openclaw/a100000002', 'openclaw/a300000003']);
  });
});

describe('detail dialog', () => {
  async function openBot(name: string) {
    await renderSection();
    fireEvent.click(screen.getAllByTestId('bot-tile').find((t) => t.textContent?.includes(name))!);
    await settle();
    return screen.getByTestId('bot-detail');
  }

  it('shows the rows and the bound agent', async () => {
    api.getBotAgentBinding.mockResolvedValue({ bound: true, agent_id: 'openclaw/old', agent_name: 'Old Agent' });
    const dialog = await openBot('Old');
    expect(api.getBotAgentBinding).toHaveBeenCalledWith('100000001');
    expect(within(dialog).getByTestId('bot-status').textContent).toBe('活跃');
    expect(within(dialog).getByTestId('bot-agent').textContent).toContain('Old Agent');
    // Masked until asked for; copying takes the whole token either way.
    expect(within(dialog).getByTestId('bot-token').textContent).not.toContain('tok-old');
    fireEvent.click(within(dialog).getByLabelText('复制Token'));
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('tok-old');
    fireEvent.click(within(dialog).getByLabelText('显示Token'));
    expect(within(dialog).getByTestId('bot-token').textContent).toBe('tok-old');
    fireEvent.click(within(dialog).getByLabelText('隐藏Token'));
    expect(within(dialog).getByTestId('bot-token').textContent).not.toContain('tok-old');
  });

  it('resets the token of a bot of this machine only', async () => {
    api.resetBotToken.mockResolvedValue({ token: 'tok-fresh' });
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    let dialog = await openBot('Old');
    // Declined: nothing is reset.
    fireEvent.click(within(dialog).getByText('重置Token'));
    await settle();
    expect(api.resetBotToken).not.toHaveBeenCalled();
    fireEvent.click(within(dialog).getByText('重置Token'));
    await settle();
    expect(confirm).toHaveBeenCalledTimes(2);
    expect(api.resetBotToken).toHaveBeenCalledWith('100000001');
    fireEvent.click(within(dialog).getByLabelText('显示Token'));
    expect(within(dialog).getByTestId('bot-token').textContent).toBe('tok-fresh');
    expect(within(dialog).getByTestId('bot-agent').textContent).toBe('未绑定');

    fireEvent.click(screen.getByTestId('bot-detail-backdrop'));
    fireEvent.click(screen.getAllByTestId('bot-tile').find((t) => t.textContent?.includes('Far'))!);
    await settle();
    dialog = screen.getByTestId('bot-detail');
    expect(within(dialog).queryByText('重置Token')).toBeNull();
  });

  it.each([
    ['a blank name', '   '],
    ['the same name', 'Old'],
  ])('sends nothing when renaming to %s', async (_case, typed) => {
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByLabelText('编辑名称'));
    const input = within(dialog).getByTestId('bot-name-input');
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.keyDown(input, { key: 'Enter' });
    await settle();
    expect(api.updateBot).not.toHaveBeenCalled();
  });

  it('renames at once and follows the new name into the conversations', async () => {
    useAppStore.setState({ dmChannels: [{ id: 'dm99', friendId: '100000001', friendName: 'Old', unreadCount: 0, member_count: 2 }] });
    api.updateBot.mockResolvedValue({ name: 'Fresh' });
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByLabelText('编辑名称'));
    const input = within(dialog).getByTestId('bot-name-input');
    fireEvent.change(input, { target: { value: '  Fresh ' } });
    fireEvent.keyDown(input, { key: 'Enter' });
    fireEvent.blur(input);
    await settle();
    expect(api.updateBot).toHaveBeenCalledTimes(1);
    expect(api.updateBot).toHaveBeenCalledWith('100000001', { name: 'Fresh' });
    expect(within(dialog).getByText('Fresh')).toBeTruthy();
    expect(screen.getAllByTestId('bot-tile').map((t) => t.textContent)).toContain('FFresh');
    expect(useAppStore.getState().dmChannels[0].friendName).toBe('Fresh');
    expect(within(dialog).queryByText('保存更改')).toBeNull();
  });

  it('keeps the typed name and the save button when renaming fails', async () => {
    api.updateBot.mockRejectedValue(new Error('nope'));
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByLabelText('编辑名称'));
    const input = within(dialog).getByTestId('bot-name-input');
    fireEvent.change(input, { target: { value: 'Other' } });
    fireEvent.blur(input);
    await settle();
    expect(within(dialog).getByText('保存更改')).toBeTruthy();
  });

  it('saves a new avatar as a path, closes and reloads', async () => {
    api.updateBot.mockResolvedValue({ name: 'Old', avatar_url: '/avatars/new.png' });
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByTestId('bot-detail-avatar'));
    fireEvent.click(screen.getByText('pick-avatar'));
    fireEvent.click(within(dialog).getByText('保存更改'));
    await settle();
    expect(api.updateBot).toHaveBeenCalledWith('100000001', { avatar_url: '/avatars/new.png' });
    expect(screen.queryByTestId('bot-detail')).toBeNull();
    expect(api.getBots).toHaveBeenCalledTimes(2);
  });

  it.each([
    [new Error('名字重复'), '名字重复'],
    [{}, '保存失败'],
  ])('shows the save failure %#', async (failure, shown) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.updateBot.mockRejectedValue(failure);
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByTestId('bot-detail-avatar'));
    fireEvent.click(screen.getByText('pick-avatar'));
    fireEvent.click(within(dialog).getByText('保存更改'));
    await settle();
    expect(within(dialog).getByText(shown)).toBeTruthy();
    expect(screen.getByTestId('bot-detail')).toBeTruthy();
  });

  it('selects an existing conversation without a request and closes the settings', async () => {
    useAppStore.setState({ dmChannels: [{ id: 'dm99', friendId: '100000001', friendName: 'Old', unreadCount: 0, member_count: 2 }] });
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByText('发送私信'));
    await settle();
    expect(api.createDM).not.toHaveBeenCalled();
    const state = useAppStore.getState();
    expect([state.currentChannelId, state.dmMode, state.userSettingsOpen]).toEqual(['dm99', true, false]);
    expect(screen.queryByTestId('bot-detail')).toBeNull();
  });

  it('creates a conversation and puts it first', async () => {
    useAppStore.setState({ dmChannels: [{ id: 'dm1', friendId: 'x', friendName: 'X', unreadCount: 0, member_count: 2 }] });
    api.createDM.mockResolvedValue({ data: { id: 'dm77' } });
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByText('发送私信'));
    await settle();
    expect(api.createDM).toHaveBeenCalledWith('u12345', ['100000001']);
    const state = useAppStore.getState();
    expect(state.dmChannels.map((c) => [c.id, c.friendName])).toEqual([
      ['dm77', 'Old'],
      ['dm1', 'X'],
    ]);
    expect(state.currentChannelId).toBe('dm77');
  });

  it('two quick presses, from the dialog and the menu, create one conversation', async () => {
    let answer!: (value: unknown) => void;
    api.createDM.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const dialog = await openBot('Old');
    const button = within(dialog).getByText('发送私信') as HTMLButtonElement;
    fireEvent.click(button);
    fireEvent.click(button);
    expect(button.disabled).toBe(true);
    const { openBotConversation } = await import('./botActions');
    const third = openBotConversation({ bot_id: '100000001', name: 'Old', token: '' } as never);
    await act(async () => answer({ data: { id: 'dm77' } }));
    expect(await third).toBe(true);
    expect(api.createDM).toHaveBeenCalledTimes(1);
    expect(useAppStore.getState().dmChannels.filter((c) => c.friendId === '100000001')).toHaveLength(1);
  });

  it('stays open when the conversation cannot be made', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.createDM.mockRejectedValue(new Error('down'));
    const dialog = await openBot('Old');
    fireEvent.click(within(dialog).getByText('发送私信'));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to create DM:', expect.any(Error));
    expect(screen.getByText('发送私信失败：down')).toBeTruthy();
    expect(screen.getByTestId('bot-detail')).toBeTruthy();
    expect(useAppStore.getState().userSettingsOpen).toBe(true);
  });
});

describe('deletion', () => {
  async function openDeletion(name: string) {
    await renderSection();
    fireEvent.click(screen.getAllByTestId('bot-tile').find((t) => t.textContent?.includes(name))!);
    await settle();
    fireEvent.click(within(screen.getByTestId('bot-detail')).getByText('删除机器人'));
    await settle();
    return screen.getByTestId('bot-delete-confirm');
  }

  it('offers the agent only when one is bound on this machine', async () => {
    const confirm = await openDeletion('Old');
    expect(api.getBotAgentBinding).toHaveBeenCalledWith('100000001', 'hash1');
    expect(confirm.textContent).toContain('未绑定 Agent');
    expect((within(confirm).getByTestId('bot-delete-with-agent') as HTMLInputElement).disabled).toBe(true);
  });

  it('deletes the bot and its agent, then refreshes conversations, list and local ids in order', async () => {
    const order: string[] = [];
    api.getBotAgentBinding.mockImplementation(async (_id: string, hash?: string) =>
      hash ? { bound: true, agent_id: 'openclaw/old-agent' } : { bound: false },
    );
    api.deleteBot.mockImplementation(async () => order.push('deleteBot'));
    native.invoke.mockImplementation(async (cmd: string) => cmd !== 'sync_openclaw_agent_owners' && order.push(cmd));
    api.getDMs.mockImplementation(async () => {
      order.push('getDMs');
      return [{ id: 'dm5', friendId: 'z', friendName: 'Z', unreadCount: 0, member_count: 2 }];
    });
    sync.refreshLocalBotIds.mockImplementation(async () => order.push('refreshLocalBotIds'));
    const confirm = await openDeletion('Old');
    expect(confirm.textContent).toContain('同时删除 OpenClaw Agent: old-agent');
    fireEvent.click(within(confirm).getByTestId('bot-delete-with-agent'));
    fireEvent.click(within(confirm).getByText('确定删除'));
    await settle();
    await settle();
    expect(api.deleteBot).toHaveBeenCalledWith('100000001');
    expect(native.invoke).toHaveBeenCalledWith('delete_openclaw_agent', { agentId: 'old-agent', account: 'u12345' });
    expect(order).toEqual(['deleteBot', 'delete_openclaw_agent', 'getDMs', 'refreshLocalBotIds']);
    expect(useAppStore.getState().dmChannels.map((c) => c.id)).toEqual(['dm5']);
    expect(sync.refreshLocalBotIds).toHaveBeenCalledWith('u12345');
    expect(api.getBots).toHaveBeenCalledTimes(2);
    expect(screen.queryByTestId('bot-delete-confirm')).toBeNull();
    expect(screen.queryByTestId('bot-detail')).toBeNull();
  });

  it('goes on when the agent cannot be deleted', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.getBotAgentBinding.mockImplementation(async (_id: string, hash?: string) => (hash ? { bound: true, agent_id: 'openclaw/a' } : { bound: false }));
    native.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'delete_openclaw_agent') throw 'agent a 不存在';
    });
    const confirm = await openDeletion('Old');
    fireEvent.click(within(confirm).getByTestId('bot-delete-with-agent'));
    fireEvent.click(within(confirm).getByText('确定删除'));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to delete OpenClaw agent:', 'agent a 不存在');
    expect(api.getDMs).toHaveBeenCalledWith('u12345');
    expect(sync.refreshLocalBotIds).toHaveBeenCalled();
    expect(screen.getByText('机器人已删除，但本机 agent a 未能删除：agent a 不存在')).toBeTruthy();
  });

  it('deletes only the bot in mode 0', async () => {
    api.getBotAgentBinding.mockImplementation(async (_id: string, hash?: string) => (hash ? { bound: true, agent_id: 'openclaw/a' } : { bound: false }));
    const confirm = await openDeletion('Old');
    fireEvent.click(within(confirm).getByText('确定删除'));
    await settle();
    expect(api.deleteBot).toHaveBeenCalledWith('100000001');
    expect(agentCommands()).toEqual([]);
  });

  it('changes nothing else when the bot cannot be deleted', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.deleteBot.mockRejectedValue(new Error('denied'));
    const confirm = await openDeletion('Old');
    fireEvent.click(within(confirm).getByText('确定删除'));
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to delete bot:', expect.any(Error));
    expect(screen.getByText('删除机器人失败：denied')).toBeTruthy();
    expect(agentCommands()).toEqual([]);
    expect(api.getDMs).not.toHaveBeenCalled();
    expect(sync.refreshLocalBotIds).not.toHaveBeenCalled();
    expect(screen.queryByTestId('bot-delete-confirm')).toBeNull();
    expect(screen.getAllByTestId('bot-tile').map((t) => t.textContent)).toContain('OOld');
  });

  it('empties the list after the last bot without a reload, and refreshes the local bot ids', async () => {
    api.getBots.mockResolvedValue({ devices: [{ device_id: 'hash1', device_name: 'Desk', bots: [{ bot_id: '100000001', name: 'Only' }] }] });
    const confirm = await openDeletion('Only');
    fireEvent.click(within(confirm).getByText('确定删除'));
    await settle();
    expect(api.getBots).toHaveBeenCalledTimes(1);
    expect(sync.refreshLocalBotIds).toHaveBeenCalledWith('u12345');
    expect(screen.getByText('还没有机器人')).toBeTruthy();
  });

  it('closes on cancel without deleting', async () => {
    const confirm = await openDeletion('Old');
    fireEvent.click(within(confirm).getByText('取消'));
    expect(screen.queryByTestId('bot-delete-confirm')).toBeNull();
    expect(screen.getByTestId('bot-detail')).toBeTruthy();
    expect(api.deleteBot).not.toHaveBeenCalled();
  });
});

describe('after the dialogs', () => {
  it('reloads, refreshes the local bot ids and the conversations after a creation', async () => {
    await renderSection();
    fireEvent.click(screen.getByText('自主创建机器人'));
    fireEvent.click(screen.getByText('finish-create'));
    await settle();
    expect(sync.refreshLocalBotIds).toHaveBeenCalledWith('u12345');
    expect(api.getDMs).toHaveBeenCalledWith('u12345');
    // the new bot is reported online at once, and the listing after that report shows it
    expect(sync.announceLocalBots).toHaveBeenCalledTimes(1);
    expect(api.getBots).toHaveBeenCalledTimes(3);
    expect(api.getBots.mock.invocationCallOrder[2]).toBeGreaterThan(sync.announceLocalBots.mock.invocationCallOrder[0]);
  });

  it('adds an import to the bindings map at once', async () => {
    await renderSection();
    const onSuccess = bindProps.last?.onSuccess as (bot: unknown, account: string) => void;
    api.getBots.mockReturnValue(new Promise(() => {}));
    act(() => onSuccess({ bot_id: '500000005', name: '', avatar: '/a.png' }, 'openclaw/imported'));
    await settle();
    expect(bindProps.last?.botBindings).toEqual({ 'openclaw/imported': { bot_id: '500000005', bot_name: '未命名', bot_avatar: '/a.png' } });
    expect(sync.refreshLocalBotIds).toHaveBeenCalledWith('u12345');
  });

  it('opens the menu on a right click and reloads when it closes', async () => {
    await renderSection();
    const tile = screen.getAllByTestId('bot-tile')[0];
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 40 });
    act(() => {
      tile.dispatchEvent(event);
    });
    expect(event.defaultPrevented).toBe(true);
    expect(screen.getByTestId('bot-menu')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    await waitFor(() => expect(api.getBots).toHaveBeenCalledTimes(2));
    expect(screen.queryByTestId('bot-menu')).toBeNull();
  });
});
