import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';

const notices = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock('../../core/identity', () => ({ getMachineHash: async () => 'hash1' }));
vi.mock('../../chat/ui', () => notices);

import { RorezavAdu } from './RorezavAdu';
import { maskSecret, parseWecomStatus, statusDisplay, isValidAccountId } from './hubRules';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

let api: ChatServiceCalls;

const ACCOUNT = { accountId: 'sales', name: '销售客服', botId: 'wb1', secret: 'abcdefghijkl', boundBotId: '100000001', boundAgentId: 'openclaw/sales' };
const DEVICES = {
  devices: [
    { device_id: 'hash1', device_name: 'Desk', bots: [{ bot_id: '100000001', name: 'Lumi' }, { bot_id: '100000002', name: '' }] },
    { device_id: 'other', device_name: '', bots: [{ bot_id: '300000003', name: 'Far' }] },
  ],
};

beforeEach(() => {
  api = stubApi();
  notices.toast.mockReset();
  api.getWecomAccounts.mockResolvedValue([ACCOUNT]);
  api.getBots.mockResolvedValue(DEVICES);
  api.getMpAccounts.mockResolvedValue([]);
  api.getWecomStatus.mockResolvedValue({ channelAccounts: { wecom: [{ accountId: 'sales', running: true }] } });
  api.saveWecomAccounts.mockResolvedValue(null);
  api.getBotAgentBinding.mockResolvedValue({ bound: true, agent_id: 'openclaw/lumi' });
  Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => {}) } });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function renderHub() {
  render(<RorezavAdu userId="u12345" />);
  await settle();
  await settle();
}

function openWecomForm(fields: Partial<Record<'accountId' | 'name' | 'botId' | 'secret' | 'bot', string>>) {
  fireEvent.click(screen.getByText('添加企业微信'));
  const form = screen.getByTestId('wecom-form');
  const set = (placeholder: string, value?: string) => value !== undefined && fireEvent.change(within(form).getByPlaceholderText(placeholder), { target: { value } });
  set('例如：sales、support-1', fields.accountId);
  set('例如：销售客服', fields.name);
  set('企业微信 Bot ID', fields.botId);
  set('企业微信 Secret', fields.secret);
  if (fields.bot !== undefined) fireEvent.change(within(form).getByRole('combobox'), { target: { value: fields.bot } });
  return form;
}

describe('rules', () => {
  it.each([
    ['a'.repeat(64), true],
    ['a'.repeat(65), false],
    ['-sales', false],
    ['销售', false],
    ['Support_1-x', true],
  ])('account id %j valid: %s', (id, valid) => {
    expect(isValidAccountId(id)).toBe(valid);
  });

  it.each([
    ['abcdefghijkl', 'abcdef****ijkl'],
    ['12345678', '已配置'],
    ['123456789', '已配置'],
    ['abcdefghij', '已配置'],
    ['abcdefghijk', '已配置'],
    ['', '—'],
  ])('masks %j as %j', (secret, shown) => {
    expect(maskSecret(secret)).toBe(shown);
  });

  it('reads a bare or wrapped status document the same', () => {
    const entries = [{ running: false, healthState: 'recovering' }, { accountId: 'b', running: false, lastError: 'auth failed' }, { accountId: 'c', running: true }];
    const bare = parseWecomStatus({ channelAccounts: { wecom: entries } });
    expect(parseWecomStatus({ payload: { channelAccounts: { wecom: entries } } })).toEqual(bare);
    expect(bare).toEqual({
      default: { connected: false, lifecycle: 'recovering', lastError: '' },
      b: { connected: false, lifecycle: 'not-running', lastError: 'auth failed' },
      c: { connected: true, lifecycle: 'running', lastError: '' },
    });
    expect(parseWecomStatus(null)).toEqual({});
  });

  it.each([
    [{ connected: true, lifecycle: 'running', lastError: 'old' }, 'green', '已连接'],
    [{ connected: false, lifecycle: 'starting', lastError: 'x' }, 'yellow', '连接中…'],
    [{ connected: false, lifecycle: 'recovering', lastError: '' }, 'yellow', '连接中…'],
    [{ connected: false, lifecycle: 'not-running', lastError: 'boom' }, 'grey', '连接失败'],
    [{ connected: false, lifecycle: 'unknown', lastError: '' }, 'grey', '未连接'],
  ])('shows %j as %s %s', (status, tone, label) => {
    expect(statusDisplay(status)).toEqual({ tone, label });
  });
});

describe('WeCom accounts', () => {
  it('lists the accounts with their status, bot and masked secret', async () => {
    await renderHub();
    expect(api.getBots).toHaveBeenCalledWith('u12345');
    const row = screen.getByTestId('wecom-row');
    expect(within(row).getByTestId('wecom-status').textContent).toBe('已连接');
    expect(within(row).getByTestId('wecom-bot').textContent).toBe('Lumi');
    expect(row.textContent).toContain('Desk');
    expect(within(row).getByTestId('wecom-secret').textContent).toBe('abcdef****ijkl');
    expect(row.textContent).not.toContain('abcdefghijkl');
    expect(screen.getByTestId('wecom-card').textContent).toContain('1 个已配置');
  });

  it.each([
    [{}, '请填写账号 ID'],
    [{ accountId: '-bad' }, '账号 ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64'],
    [{ accountId: 'ok' }, '请填写企业微信名字'],
    [{ accountId: 'ok', name: 'N', botId: 'b' }, '请填写 Bot ID 和 Secret'],
    [{ accountId: 'ok', name: 'N', botId: 'b', secret: 's' }, '请选择要绑定的澜贝机器人'],
  ])('refuses %j', async (fields, notice) => {
    await renderHub();
    openWecomForm(fields);
    fireEvent.click(screen.getByText('保存并连接'));
    await settle();
    expect(notices.toast).toHaveBeenCalledWith(notice, 'error');
    expect(api.saveWecomAccounts).not.toHaveBeenCalled();
  });

  it('refuses a bot without an agent binding before saving anything', async () => {
    api.getBotAgentBinding.mockResolvedValue({ bound: false });
    await renderHub();
    openWecomForm({ accountId: 'ok', name: 'N', botId: 'b', secret: 's', bot: '100000002' });
    fireEvent.click(screen.getByText('保存并连接'));
    await settle();
    expect(api.getBotAgentBinding).toHaveBeenCalledWith('100000002');
    expect(notices.toast).toHaveBeenCalledWith('选中的机器人还未绑定 AI 大脑，请先在「我的机器人」里完成绑定', 'error');
    expect(api.saveWecomAccounts).not.toHaveBeenCalled();
  });

  it('replaces an account of the same id at the end and asks the status 1.5 s later', async () => {
    const other = { accountId: 'support', name: 'S', botId: 'wb2', secret: 'x' };
    api.getWecomAccounts.mockResolvedValue([ACCOUNT, other]);
    await renderHub();
    vi.useFakeTimers();
    api.getWecomStatus.mockClear();
    openWecomForm({ accountId: ' sales ', name: ' 新销售 ', botId: ' nb ', secret: ' ns ', bot: '100000002' });
    fireEvent.click(screen.getByText('保存并连接'));
    await act(async () => {});
    expect(api.saveWecomAccounts).toHaveBeenCalledWith([
      other,
      { accountId: 'sales', name: '新销售', botId: 'nb', secret: 'ns', boundBotId: '100000002', boundAgentId: 'openclaw/lumi' },
    ]);
    expect(notices.toast).toHaveBeenCalledWith('已保存，正在连接企业微信…', 'success');
    expect(screen.queryByTestId('wecom-form')).toBeNull();
    expect(screen.getAllByTestId('wecom-row').map((r) => r.textContent?.includes('新销售'))).toEqual([false, true]);
    await act(async () => vi.advanceTimersByTime(1499));
    expect(api.getWecomStatus).not.toHaveBeenCalled();
    await act(async () => vi.advanceTimersByTime(1));
    expect(api.getWecomStatus).toHaveBeenCalledTimes(1);
  });

  it('keeps the form after a refused save', async () => {
    api.saveWecomAccounts.mockRejectedValue('账号 ID 重复：sales');
    await renderHub();
    const form = openWecomForm({ accountId: 'ok', name: 'N', botId: 'b', secret: 's', bot: '100000001' });
    fireEvent.click(screen.getByText('保存并连接'));
    await settle();
    expect(notices.toast).toHaveBeenCalledWith('保存失败：账号 ID 重复：sales', 'error');
    expect((within(form).getByPlaceholderText('例如：销售客服') as HTMLInputElement).value).toBe('N');
  });

  it('deletes the last account by saving an empty list, then asks the status 1 s later', async () => {
    await renderHub();
    vi.useFakeTimers();
    api.getWecomStatus.mockClear();
    fireEvent.click(within(screen.getByTestId('wecom-row')).getByLabelText('删除'));
    await act(async () => {});
    expect(api.saveWecomAccounts).toHaveBeenCalledWith([]);
    expect(notices.toast).toHaveBeenCalledWith('已删除', 'success');
    expect(screen.getByText('还没有添加企业微信，点击上方「添加」开始接入')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1000));
    expect(api.getWecomStatus).toHaveBeenCalledTimes(1);
  });

  it('two quick deletions each keep the other: neither account comes back', async () => {
    const other = { accountId: 'support', name: 'S', botId: 'wb2', secret: 'x' };
    api.getWecomAccounts.mockResolvedValue([ACCOUNT, other]);
    let answerFirst!: () => void;
    api.saveWecomAccounts.mockImplementationOnce(() => new Promise<null>((resolve) => (answerFirst = () => resolve(null))));
    await renderHub();
    const [first, second] = screen.getAllByTestId('wecom-row');
    fireEvent.click(within(first).getByLabelText('删除'));
    fireEvent.click(within(second).getByLabelText('删除'));
    await settle();
    await act(async () => answerFirst());
    await settle();
    expect(api.saveWecomAccounts.mock.calls).toEqual([[[other]], [[]]]);
    expect(screen.queryAllByTestId('wecom-row')).toEqual([]);
  });

  it('keeps the last statuses when a query fails', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderHub();
    api.getWecomStatus.mockRejectedValue('Gateway not connected');
    fireEvent.click(screen.getByText('刷新状态'));
    await settle();
    expect(error).toHaveBeenCalledWith('[RorezavAdu] status query failed:', 'Gateway not connected');
    expect(screen.getByTestId('wecom-status').textContent).toBe('已连接');
  });

  it('offers no bot and binds none when no device is this machine', async () => {
    api.getBots.mockResolvedValue({ devices: [DEVICES.devices[1]] });
    await renderHub();
    expect(screen.getByTestId('wecom-bot').textContent).toBe('未绑定机器人');
    openWecomForm({});
    expect(within(screen.getByTestId('wecom-form')).getAllByRole('option').map((o) => o.textContent)).toEqual(['选择机器人…']);
  });
});

describe('official accounts', () => {
  const MP = { slug: 'lanbei', name: '澜贝AI', status: 'active', appid: 'wx1', bot_id: '300000003', callback_url: 'https://cb/lanbei' };

  it('lists the official accounts and copies a callback address', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    api.getMpAccounts.mockResolvedValue([MP, { slug: 'x', name: 'X', status: 'paused', bot_id: '100000001' }]);
    await renderHub();
    const rows = screen.getAllByTestId('mp-row');
    expect(rows[0].textContent).toContain('已启用');
    expect(within(rows[0]).getByTestId('mp-bot').textContent).toBe('300000003');
    expect(rows[1].textContent).toContain('paused');
    expect(within(rows[1]).getByTestId('mp-bot').textContent).toBe('Lumi');
    const copyButton = within(rows[0]).getByTitle('复制回调地址');
    fireEvent.click(copyButton);
    await act(async () => {});
    expect(navigator.clipboard.writeText).toHaveBeenCalledWith('https://cb/lanbei');
    expect(copyButton.querySelector('.lucide-check')).not.toBeNull();
    await act(async () => vi.advanceTimersByTime(1500));
    expect(copyButton.querySelector('.lucide-check')).toBeNull();
  });

  it('says so when the clipboard refuses', async () => {
    api.getMpAccounts.mockResolvedValue([MP]);
    Object.assign(navigator, { clipboard: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) } });
    await renderHub();
    fireEvent.click(screen.getByTitle('复制回调地址'));
    await settle();
    expect(notices.toast).toHaveBeenCalledWith('复制失败，请手动复制', 'error');
  });

  it('creates an account with empty token and key and shows what the service made', async () => {
    api.createMpAccount.mockResolvedValue({ callback_url: 'https://cb/new', token: 'made-token', encoding_aes_key: 'made-key' });
    await renderHub();
    fireEvent.click(screen.getByText('添加企业公众号'));
    const form = screen.getByTestId('mp-form');
    fireEvent.change(within(form).getByPlaceholderText('例如：澜贝AI'), { target: { value: ' 新号 ' } });
    fireEvent.change(within(form).getByPlaceholderText('wx...'), { target: { value: 'wx9' } });
    fireEvent.change(within(form).getByPlaceholderText('AppSecret'), { target: { value: 'sec' } });
    fireEvent.change(within(form).getByRole('combobox'), { target: { value: '100000001' } });
    api.getMpAccounts.mockResolvedValue([{ ...MP, slug: 'new', name: '新号' }]);
    fireEvent.click(within(form).getByText('保存'));
    await settle();
    expect(api.createMpAccount).toHaveBeenCalledWith({ uid: 'u12345', name: '新号', appid: 'wx9', app_secret: 'sec', token: '', encoding_aes_key: '', bot_id: '100000001' });
    const result = screen.getByTestId('mp-created');
    expect(result.textContent).toContain('made-token');
    expect(result.textContent).toContain('made-key');
    expect(notices.toast).toHaveBeenCalledWith('公众号已保存', 'success');
    expect(screen.getAllByTestId('mp-row')).toHaveLength(1);
    fireEvent.click(within(result).getByText('完成'));
    expect(screen.queryByTestId('mp-created')).toBeNull();
  });

  it.each([
    [{}, '请填写公众号名字'],
    [{ name: 'N' }, '请填写 AppID'],
    [{ name: 'N', appid: 'wx' }, '请填写 AppSecret'],
    [{ name: 'N', appid: 'wx', secret: 's' }, '请选择要绑定的澜贝机器人'],
  ] as [{ name?: string; appid?: string; secret?: string }, string][])('refuses the official account %j', async (fields, notice) => {
    await renderHub();
    fireEvent.click(screen.getByText('添加企业公众号'));
    const form = screen.getByTestId('mp-form');
    if (fields.name) fireEvent.change(within(form).getByPlaceholderText('例如：澜贝AI'), { target: { value: fields.name } });
    if (fields.appid) fireEvent.change(within(form).getByPlaceholderText('wx...'), { target: { value: fields.appid } });
    if (fields.secret) fireEvent.change(within(form).getByPlaceholderText('AppSecret'), { target: { value: fields.secret } });
    fireEvent.click(within(form).getByText('保存'));
    await settle();
    expect(notices.toast).toHaveBeenCalledWith(notice, 'error');
    expect(api.createMpAccount).not.toHaveBeenCalled();
  });

  it('deletes an official account and reports a failure', async () => {
    api.getMpAccounts.mockResolvedValue([MP]);
    api.deleteMpAccount.mockRejectedValueOnce(new Error('busy')).mockResolvedValueOnce(null);
    await renderHub();
    const trash = within(screen.getByTestId('mp-row')).getByLabelText('删除');
    fireEvent.click(trash);
    await settle();
    expect(notices.toast).toHaveBeenCalledWith('删除失败：busy', 'error');
    fireEvent.click(trash);
    await settle();
    expect(api.deleteMpAccount).toHaveBeenCalledWith('lanbei');
    expect(screen.queryByTestId('mp-row')).toBeNull();
    expect(notices.toast).toHaveBeenCalledWith('已删除', 'success');
  });

  it('shows an empty list when the service has no official-account API yet', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.getMpAccounts.mockRejectedValue(new Error('HTTP 404'));
    await renderHub();
    expect(error).toHaveBeenCalledWith('[RorezavAdu] load mp accounts failed（后端 API 可能未就绪）:', expect.any(Error));
    expect(screen.getByText('还没有配置企业公众号，点击上方「添加企业公众号」开始接入')).toBeTruthy();
  });
});
