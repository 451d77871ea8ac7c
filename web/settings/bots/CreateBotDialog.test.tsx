import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
const identity = vi.hoisted(() => ({ getMachineHash: vi.fn() }));

vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));
vi.mock('../../core/identity', () => identity);

import { CreateBotDialog } from './CreateBotDialog';
import { REGISTER_LIMIT_MS } from './createBotRoad';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

let api: ChatServiceCalls;

let order: string[];
let localAgents: { id: string; name: string }[];
const registerCalls = () => native.invoke.mock.calls.filter((c) => c[0] === 'register_openclaw_agent');

function renderDialog(props: { machineHash?: string; deviceName?: string } = { machineHash: 'hash1', deviceName: 'Desk' }) {
  const onSuccess = vi.fn();
  const onClose = vi.fn();
  render(<CreateBotDialog isOpen onClose={onClose} onSuccess={onSuccess} userId="u12345" {...props} />);
  return { onSuccess, onClose };
}

function fill(name: string, agentId: string, identityText = '') {
  fireEvent.change(screen.getByPlaceholderText('如：小助手'), { target: { value: name } });
  fireEvent.change(screen.getByPlaceholderText('如：my-assistant'), { target: { value: agentId } });
  fireEvent.change(screen.getByPlaceholderText('请输入机器人的身份角色设定'), { target: { value: identityText } });
}

const createButton = () => screen.getByText(/创建并绑定|创建中\.\.\./).closest('button')!;

beforeEach(() => {
  order = [];
  api = stubApi({
    createBot: () => (order.push('createBot'), { bot_id: '100000009', name: 'Lumi' }),
    bindOpenClawAgent: () => order.push('bind'),
    deleteBot: () => order.push('deleteBot'),
    updateBot: (_id: string, patch: object) => (order.push('updateBot'), patch),
  });
  localAgents = [];
  native.invoke.mockReset().mockImplementation(async (cmd: string) => (cmd === 'list_agents' ? localAgents : order.push(cmd)));
  identity.getMachineHash.mockReset().mockResolvedValue('fetched-hash');
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('the creation road', () => {
  it('makes the bot, its agent and the binding in this order, then closes', async () => {
    const { onSuccess, onClose } = renderDialog();
    fill(' Lumi ', 'lumi-1', '  # Me\n\n- **Name:** Lumi  ');
    fireEvent.click(createButton());
    await settle();
    // The new agent is recorded as this account's before the service binds it.
    expect(order).toEqual(['createBot', 'register_openclaw_agent', 'claim_openclaw_agent', 'bind']);
    expect(native.invoke).toHaveBeenCalledWith('claim_openclaw_agent', { agentId: 'lumi-1', account: 'u12345', botId: '100000009' });
    expect(api.createBot).toHaveBeenCalledWith({
      user_id: 'u12345',
      name: 'Lumi',
      soul: '# Me\n\n- **Name:** Lumi',
      machine_hash: 'hash1',
      device_name: 'Desk',
    });
    expect(native.invoke).toHaveBeenCalledWith('register_openclaw_agent', {
      agentId: 'lumi-1',
      agentName: 'Lumi',
      identityContent: '# Me\n\n- **Name:** Lumi',
      account: 'u12345',
    });
    expect(api.bindOpenClawAgent).toHaveBeenCalledWith({
      agent_id: 'openclaw/lumi-1',
      bot_id: '100000009',
      uid: 'u12345',
      machine_hash: 'hash1',
      device_name: 'Desk',
    });
    expect(onSuccess).toHaveBeenCalledWith({ bot_id: '100000009', name: 'Lumi' });
    expect(onClose).toHaveBeenCalled();
  });

  it('sends the default identity without a soul when the identity is blank', async () => {
    renderDialog();
    fill('Lumi', 'lumi', '   ');
    fireEvent.click(createButton());
    await settle();
    expect(api.createBot.mock.calls[0][0]).not.toHaveProperty('soul');
    expect(registerCalls()[0][1].identityContent).toBe('# IDENTITY.md - Lumi\n\n- **Name:** Lumi\n');
  });

  it('asks for the machine hash when none is given and leaves out an empty device name', async () => {
    renderDialog({ machineHash: '', deviceName: '' });
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    expect(identity.getMachineHash).toHaveBeenCalled();
    expect(api.createBot.mock.calls[0][0]).toEqual({ user_id: 'u12345', name: 'Lumi', machine_hash: 'fetched-hash' });
    expect(api.bindOpenClawAgent.mock.calls[0][0]).toEqual({ agent_id: 'openclaw/lumi', bot_id: '100000009', uid: 'u12345', machine_hash: 'fetched-hash' });
  });

  it.each([
    [new Error('名额已满'), '名额已满'],
    [{}, '创建失败，请重试'],
  ])('stops after a failed bot creation %#', async (failure, shown) => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.createBot.mockRejectedValue(failure);
    const { onSuccess, onClose } = renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    expect(error).toHaveBeenCalledWith('Failed to create bot:', failure);
    expect(registerCalls()).toEqual([]);
    expect(api.bindOpenClawAgent).not.toHaveBeenCalled();
    expect(onSuccess).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(createButton().disabled).toBe(false);
  });

  it('fails when its agent cannot be registered: the reason shown, no binding, the bot deleted again', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'list_agents') return [];
      throw '注册 agent lumi 失败：Gateway 拒绝创建该 agent';
    });
    const { onSuccess, onClose } = renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    expect(warn).toHaveBeenCalledWith('[CreateBot] Failed to create OpenClaw agent:', '注册 agent lumi 失败：Gateway 拒绝创建该 agent');
    expect(order).toEqual(['createBot', 'deleteBot']);
    expect(api.deleteBot).toHaveBeenCalledWith('100000009');
    expect(api.bindOpenClawAgent).not.toHaveBeenCalled();
    expect(onSuccess).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('本机 agent 创建失败：注册 agent lumi 失败：Gateway 拒绝创建该 agent')).toBeTruthy();
    expect(createButton().disabled).toBe(false);
  });

  it('reuses a bot it could not delete again on the next try, under the name given now', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.deleteBot.mockRejectedValue(new Error('service down'));
    let fail = true;
    native.invoke.mockImplementation(async (cmd: string) => {
      if (cmd === 'list_agents') return [];
      if (fail) throw 'no gateway';
      order.push(cmd);
    });
    const { onSuccess, onClose } = renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    fail = false;
    fireEvent.change(screen.getByPlaceholderText('如：小助手'), { target: { value: 'Nova' } });
    fireEvent.click(createButton());
    await settle();
    expect(api.createBot).toHaveBeenCalledTimes(1);
    expect(api.updateBot).toHaveBeenCalledWith('100000009', { name: 'Nova' });
    expect(order.slice(-4)).toEqual(['updateBot', 'register_openclaw_agent', 'claim_openclaw_agent', 'bind']);
    expect(api.bindOpenClawAgent.mock.calls[0][0].bot_id).toBe('100000009');
    expect(onSuccess).toHaveBeenCalledWith(expect.objectContaining({ bot_id: '100000009', name: 'Nova' }));
    expect(onClose).toHaveBeenCalled();
  });

  it('closed while it runs, it still deletes the bot a failed registration kept', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let refuse!: (reason: unknown) => void;
    native.invoke.mockImplementation((cmd: string) =>
      cmd === 'list_agents' ? Promise.resolve([]) : new Promise((_resolve, reject) => (refuse = reject)),
    );
    api.deleteBot.mockRejectedValueOnce(new Error('service down'));
    const { onClose } = renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    fireEvent.click(screen.getByText('取消'));
    expect(onClose).toHaveBeenCalled();
    await act(async () => refuse('no gateway'));
    await settle();
    // the road's own delete failed, so the closed dialog deletes the kept bot
    expect(api.deleteBot).toHaveBeenCalledTimes(2);
    expect(api.deleteBot).toHaveBeenLastCalledWith('100000009');
  });

  it('reports a registration that does not finish in time', async () => {
    vi.useFakeTimers();
    try {
      vi.spyOn(console, 'warn').mockImplementation(() => {});
      native.invoke.mockImplementation((cmd: string) => (cmd === 'list_agents' ? Promise.resolve([]) : new Promise(() => {})));
      renderDialog();
      fill('Lumi', 'lumi');
      fireEvent.click(createButton());
      await act(async () => {
        await vi.advanceTimersByTimeAsync(REGISTER_LIMIT_MS + 1);
      });
      expect(screen.getByText(/本机 agent 创建超时（120 秒内没有完成）/)).toBeTruthy();
      expect(api.deleteBot).toHaveBeenCalledWith('100000009');
      expect(api.bindOpenClawAgent).not.toHaveBeenCalled();
    } finally {
      vi.useRealTimers();
    }
  });

  it('never takes over a local agent: the next free id is proposed and used on the next press', async () => {
    localAgents = [{ id: 'lumi', name: 'Lumi' }, { id: 'lumi2', name: 'Lumi 2' }];
    const { onClose } = renderDialog();
    fill('Lumi', 'Lumi');
    fireEvent.click(createButton());
    await settle();
    expect(api.createBot).not.toHaveBeenCalled();
    expect(registerCalls()).toEqual([]);
    expect((screen.getByPlaceholderText('如：my-assistant') as HTMLInputElement).value).toBe('Lumi3');
    expect(screen.getByText('本机已有 agent「Lumi」，已改为「Lumi3」，确认后请再次点击创建')).toBeTruthy();
    fireEvent.click(createButton());
    await settle();
    expect(registerCalls()[0][1].agentId).toBe('Lumi3');
    expect(api.bindOpenClawAgent.mock.calls[0][0].agent_id).toBe('openclaw/Lumi3');
    expect(onClose).toHaveBeenCalled();
  });

  it('reports a failed binding, still tells the manager and stays open', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    api.bindOpenClawAgent.mockRejectedValue(new Error('bind down'));
    const { onSuccess, onClose } = renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    expect(warn).toHaveBeenCalledWith('[CreateBot] Agent created but bind failed:', expect.any(Error));
    expect(onSuccess).toHaveBeenCalledWith({ bot_id: '100000009', name: 'Lumi' });
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('机器人已创建，但 agent 绑定失败。请稍后在「绑定openclaw agent」中手动绑定。')).toBeTruthy();
  });

  it('shows "创建中..." and is disabled while creating', async () => {
    let finish!: (bot: unknown) => void;
    api.createBot.mockReturnValue(new Promise((resolve) => (finish = resolve)));
    renderDialog();
    fill('Lumi', 'lumi');
    fireEvent.click(createButton());
    await settle();
    expect(createButton().textContent).toBe('创建中...');
    expect(createButton().disabled).toBe(true);
    await act(async () => finish({ bot_id: '1' }));
  });
});

describe('the agent id field', () => {
  const BAD_ID = 'Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64';
  // An id that leaves no room for its guest agent, or names one.
  const NO_GUEST_ROOM = 'Agent ID 最长 58，且不能以 -guest 结尾（-guest 留给机器人接待访客的 agent）';
  it.each([
    ['-lead', BAD_ID],
    ['_lead', BAD_ID],
    ['A'.repeat(58), null],
    ['A'.repeat(59), NO_GUEST_ROOM],
    ['A'.repeat(64), NO_GUEST_ROOM],
    ['a'.repeat(65), BAD_ID],
    ['Upper_Case-1', null],
    ['helper-guest', NO_GUEST_ROOM],
    ['Helper-GUEST', NO_GUEST_ROOM],
    ['guest', null],
    ['guest-helper', null],
    ['helper_guest', null],
  ])('%j is refused with %j', async (agentId, refusal) => {
    renderDialog();
    fill('Lumi', agentId);
    fireEvent.click(createButton());
    await settle();
    expect(api.createBot).toHaveBeenCalledTimes(refusal === null ? 1 : 0);
    for (const text of [BAD_ID, NO_GUEST_ROOM]) expect(screen.queryByText(text) !== null, text).toBe(text === refusal);
  });

  it('drops everything but letters, digits, "_" and "-" as it is typed', () => {
    renderDialog();
    const field = screen.getByPlaceholderText('如：my-assistant') as HTMLInputElement;
    fireEvent.change(field, { target: { value: '小助手 my.bot_1-A' } });
    expect(field.value).toBe('mybot_1-A');
    expect(screen.getByText('工作目录：~/.openclaw/workspace/mybot_1-A')).toBeTruthy();
  });

  it('needs a name and an agent id', () => {
    renderDialog();
    expect(createButton().disabled).toBe(true);
    fill('Lumi', '   ');
    expect(createButton().disabled).toBe(true);
    fill('   ', 'lumi');
    expect(createButton().disabled).toBe(true);
  });

  it('clears its fields when closed through its own controls', () => {
    const { onClose } = renderDialog();
    fill('Lumi', 'lumi', 'persona');
    fireEvent.click(screen.getByText('取消'));
    expect(onClose).toHaveBeenCalled();
    expect((screen.getByPlaceholderText('如：小助手') as HTMLInputElement).value).toBe('');
  });
});
