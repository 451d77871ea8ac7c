import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));

vi.mock('../../core/identity', () => ({ getMachineHash: async () => 'fetched' }));

import { BindDialog, agentListError } from './BindDialog';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { installNativeStandIn, removeNativeStandIn } from '../../core/testing/nativeStandIn';

let api: ChatServiceCalls;

const AGENTS = [
  { id: 'main', name: 'main', identityName: 'Main Agent', identityEmoji: '🦞' },
  { id: 'openclaw/writer', name: 'writer' },
  { id: 'far', name: 'far' },
];
let handlers: Record<string, (args: Record<string, unknown>) => unknown>;

async function renderDialog(bindings = {}) {
  const onSuccess = vi.fn();
  const onClose = vi.fn();
  render(<BindDialog isOpen onClose={onClose} onSuccess={onSuccess} userId="u12345" botBindings={bindings} machineHash="hash1" deviceName="Desk" />);
  await settle();
  return { onSuccess, onClose };
}

function bindRow(index: number) {
  fireEvent.click(screen.getAllByTestId('agent-row')[index].querySelector('button')!);
}

beforeEach(() => {
  api = stubApi();
  // Every command reaches the recorded native side through the real adapter.
  installNativeStandIn(new Proxy({}, { get: (_t, cmd: string) => (payload: Record<string, unknown>) => native.invoke(cmd, payload) }));
  handlers = {
    list_agents: () => AGENTS,
    read_openclaw_agent_file: () => '# IDENTITY\n\n- **Name:** Writer Bot\n',
    claim_openclaw_agent: () => 'ok',
  };
  native.invoke.mockReset().mockImplementation(async (cmd: string, args: Record<string, unknown>) => handlers[cmd](args));
  api.createBot.mockReset().mockResolvedValue({ bot_id: '100000003', name: 'Writer Bot', avatar_url: '/b.png' });
  api.bindOpenClawAgent.mockReset().mockResolvedValue({});
  api.updateBot.mockReset().mockImplementation(async (_id: string, patch: object) => patch);
  api.deleteBot.mockReset().mockResolvedValue({});
  api.getBotTemplates.mockReset().mockResolvedValue({ templates: [{ name: 't', avatar_path: '/t/1.png' }] });
});

afterEach(() => {
  cleanup();
  restoreApi();
  removeNativeStandIn();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('the agent list', () => {
  it('lists the agents with this machine\'s bindings', async () => {
    await renderDialog({ 'openclaw/main': { bot_id: '100000001', bot_name: 'Mainbot' } });
    const rows = screen.getAllByTestId('agent-row');
    expect(rows.map((r) => r.textContent)).toEqual([
      '🦞Main Agentmain 已绑定MMainbot',
      'Wwriteropenclaw/writer点击绑定',
      'Ffarfar点击绑定',
    ]);
    expect(screen.getByTestId('bind-count').textContent).toBe(' 1/3 已绑定');
  });

  // Another account's agent (as this machine recorded it) is shown bound and not offered.
  it('shows an agent bound to another account as bound elsewhere, without a bind button', async () => {
    handlers.list_agents = (args) => (args.account === 'u12345' ? AGENTS.map((a) => (a.id === 'far' ? { ...a, boundElsewhere: true } : a)) : AGENTS);
    await renderDialog({ 'openclaw/main': { bot_id: '100000001', bot_name: 'Mainbot' } });
    expect(native.invoke).toHaveBeenCalledWith('list_agents', { account: 'u12345' });
    const rows = screen.getAllByTestId('agent-row');
    expect(rows[2].textContent).toBe('Ffarfar已绑定其他账号');
    expect(rows[2].querySelector('button')).toBeNull();
    expect(screen.getByTestId('bind-count').textContent).toBe(' 2/3 已绑定');
  });

  it.each([
    ['spawn openclaw ENOENT: not found', '未检测到 OpenClaw。请先安装 OpenClaw，再创建澜贝机器人。'],
    ['openclaw: No such file or directory', '未检测到 OpenClaw。请先安装 OpenClaw，再创建澜贝机器人。'],
    ['exit 1 from openclaw agents list', '执行 openclaw agents list 失败，请确认 OpenClaw 已安装并正常运行。'],
    [
      '无法获取 agent 列表：CLI、Gateway HTTP API 与 RPC 均不可用。请确认本机已安装 openclaw 命令行工具，或 Gateway 已开启 OpenAI 兼容模式。',
      '获取 agent 列表失败：无法获取 agent 列表：CLI、Gateway HTTP API 与 RPC 均不可用。请确认本机已安装 openclaw 命令行工具，或 Gateway 已开启 OpenAI 兼容模式。',
    ],
  ])('explains %j', (failure, shown) => {
    expect(agentListError(failure)).toBe(shown);
  });

  it('keeps the rows when a reload fails and retries', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderDialog();
    handlers.list_agents = () => {
      throw 'boom';
    };
    fireEvent.click(screen.getByTitle('刷新列表'));
    await settle();
    expect(screen.getByText('获取 agent 列表失败：boom')).toBeTruthy();
    expect(screen.getAllByTestId('agent-row')).toHaveLength(3);
    handlers.list_agents = () => [];
    fireEvent.click(screen.getByText('重试'));
    await settle();
    expect(screen.getByText('暂无可用的 Agent')).toBeTruthy();
  });
});

describe('binding an agent', () => {
  it('proposes the IDENTITY.md name and creates and binds the bot with it', async () => {
    const { onSuccess } = await renderDialog();
    bindRow(1);
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('read_openclaw_agent_file', { agentId: 'writer', fileType: 'identity' });
    expect(screen.getByTestId('bind-name').textContent).toBe('Writer Bot');
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot).toHaveBeenCalledWith({
      user_id: 'u12345',
      name: 'Writer Bot',
      soul: '# IDENTITY\n\n- **Name:** Writer Bot',
      machine_hash: 'hash1',
      device_name: 'Desk',
    });
    expect(api.bindOpenClawAgent).toHaveBeenCalledWith({
      agent_id: 'openclaw/writer',
      bot_id: '100000003',
      uid: 'u12345',
      machine_hash: 'hash1',
      device_name: 'Desk',
    });
    expect(onSuccess).toHaveBeenCalledWith({ bot_id: '100000003', name: 'Writer Bot', avatar_url: '/b.png' }, 'openclaw/writer');
    // The agent was recorded as this account's before anything was made on the service.
    expect(native.invoke).toHaveBeenCalledWith('claim_openclaw_agent', { agentId: 'writer', account: 'u12345', botId: '' });
    const claimed = native.invoke.mock.calls.findIndex((c) => c[0] === 'claim_openclaw_agent');
    expect(native.invoke.mock.invocationCallOrder[claimed]).toBeLessThan(api.createBot.mock.invocationCallOrder[0]);
    expect(native.invoke.mock.calls.map((c) => c[0])).not.toContain('write_openclaw_agent_file');
    expect(screen.getByTestId('bind-list')).toBeTruthy();
  });

  it('binds with the edited name even without pressing 完成', async () => {
    await renderDialog();
    bindRow(2);
    await settle();
    fireEvent.click(screen.getByTestId('bind-name'));
    fireEvent.change(screen.getByTestId('bind-name-input'), { target: { value: '  Renamed ' } });
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot.mock.calls[0][0].name).toBe('Renamed');
  });

  it('falls back to the identity name, else the name, when the file cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    handlers.read_openclaw_agent_file = () => {
      throw '无法读取 agent 文件 IDENTITY.md：本地文件不存在且 Gateway 未连接';
    };
    await renderDialog();
    bindRow(0);
    await settle();
    expect(screen.getByTestId('bind-name').textContent).toBe('Main Agent');
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot.mock.calls[0][0]).not.toHaveProperty('soul');
  });

  it('shows the fallback after 5 s and the late answer after it', async () => {
    vi.useFakeTimers();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    let answer!: (text: string) => void;
    handlers.read_openclaw_agent_file = () => new Promise((resolve) => (answer = resolve));
    await renderDialog();
    bindRow(2);
    await settle();
    expect(screen.getByText('加载中...')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(4999));
    expect(screen.getByText('加载中...')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(warn).toHaveBeenCalledWith('[BindDialog] load identity timeout, using fallback');
    expect(screen.getByTestId('bind-name').textContent).toBe('far');
    await act(async () => answer('name: Late Name'));
    expect(screen.getByTestId('bind-name').textContent).toBe('Late Name');
  });

  it('an identity answered after its view closed is not the name of the next agent\'s view', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    const answers: ((text: string) => void)[] = [];
    handlers.read_openclaw_agent_file = () => new Promise((resolve) => answers.push(resolve));
    await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByLabelText('关闭'));
    await settle();
    bindRow(2);
    await settle();
    await act(async () => answers[0]('name: Writer Late'));
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(screen.queryByText('Writer Late')).toBeNull();
    await act(async () => answers[1]('name: Far Bot'));
    expect(screen.getByTestId('bind-name').textContent).toBe('Far Bot');
  });

  it('a refused claim shows the reason where the user pressed and makes no bot', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const refusal = 'agent writer 已绑定到其他账号的机器人，当前账号不能绑定、重置或删除它';
    handlers.claim_openclaw_agent = () => {
      throw refusal;
    };
    const { onSuccess } = await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(screen.getByTestId('bind-view').textContent).toContain(refusal);
    expect(api.createBot).not.toHaveBeenCalled();
    expect(api.bindOpenClawAgent).not.toHaveBeenCalled();
    expect(onSuccess).not.toHaveBeenCalled();
  });

  it('keeps the view open with the failure and binds again on a second press', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.bindOpenClawAgent.mockRejectedValueOnce(new Error('绑定冲突')).mockRejectedValueOnce({});
    const { onSuccess } = await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(screen.getByText('绑定冲突')).toBeTruthy();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(screen.getByText('绑定失败，请重试')).toBeTruthy();
    // The bot the first press made is bound by the next ones, not made again.
    expect(api.createBot).toHaveBeenCalledTimes(1);
    expect(onSuccess).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot).toHaveBeenCalledTimes(1);
    expect(api.bindOpenClawAgent).toHaveBeenCalledTimes(3);
    expect(new Set(api.bindOpenClawAgent.mock.calls.map((c) => c[0].bot_id)).size).toBe(1);
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('a bot kept from a failed binding is renamed on the service before it is bound', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.bindOpenClawAgent.mockRejectedValueOnce(new Error('绑定冲突'));
    const { onSuccess } = await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    fireEvent.click(screen.getByTestId('bind-name'));
    fireEvent.change(screen.getByTestId('bind-name-input'), { target: { value: 'Renamed' } });
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot).toHaveBeenCalledTimes(1);
    expect(api.updateBot).toHaveBeenCalledWith('100000003', expect.objectContaining({ name: 'Renamed' }));
    expect(api.updateBot.mock.invocationCallOrder[0]).toBeLessThan(api.bindOpenClawAgent.mock.invocationCallOrder[1]);
    expect(onSuccess).toHaveBeenCalledWith(expect.objectContaining({ bot_id: '100000003', name: 'Renamed' }), expect.any(String));
    expect(api.deleteBot).not.toHaveBeenCalled();
  });

  it.each([
    ['another agent is chosen', async () => {
      fireEvent.click(screen.getAllByLabelText('关闭')[0]);
      await settle();
      bindRow(2);
    }],
    ['the dialog closes', () => cleanup()],
  ])('the bot of a failed binding is deleted when %s', async (_case, leave) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.bindOpenClawAgent.mockRejectedValueOnce(new Error('绑定冲突'));
    await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.deleteBot).not.toHaveBeenCalled();
    await leave();
    await settle();
    expect(api.deleteBot).toHaveBeenCalledWith('100000003');
  });

  it('shows a failed avatar upload and keeps the choice it had', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.uploadBotAvatar.mockRejectedValue(new Error('too big'));
    await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByTestId('bind-avatar'));
    await settle();
    fireEvent.click(screen.getByTestId('template-avatar-grid').querySelector('button')!);
    fireEvent.change(screen.getByTestId('bind-avatar-file'), { target: { files: [new File(['x'], 'a.png', { type: 'image/png' })] } });
    await settle();
    expect(screen.getByText('头像上传失败：too big')).toBeTruthy();
    fireEvent.click(screen.getByText('确定'));
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot.mock.calls[0][0].avatar_url).toBe('/t/1.png');
  });

  it('takes a preset avatar as its path', async () => {
    await renderDialog();
    bindRow(1);
    await settle();
    fireEvent.click(screen.getByTestId('bind-avatar'));
    await settle();
    fireEvent.click(screen.getByTestId('template-avatar-grid').querySelector('button')!);
    fireEvent.click(screen.getByText('确定'));
    fireEvent.click(screen.getByText('绑定'));
    await settle();
    expect(api.createBot.mock.calls[0][0].avatar_url).toBe('/t/1.png');
  });
});
