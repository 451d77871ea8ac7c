import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
const wizard = vi.hoisted(() => ({ last: null as null | Record<string, unknown> }));
vi.mock('../../core/native', () => ({ invoke: native.invoke, invokeForPage: native.invoke, invokeIn: (_scope: unknown, cmd: string, args?: Record<string, unknown>) => native.invoke(cmd, args) }));
vi.mock('../AiProviderWizard', () => ({
  AiProviderWizard: (p: { onComplete: () => void }) => {
    wizard.last = p;
    return <button onClick={p.onComplete}>wizard-done</button>;
  },
}));
vi.mock('../providerPresets', () => ({ PROVIDER_SHORT_NAMES: { minimax: 'MiniMax', anthropic: 'Claude' } }));

import { AdvancedSection, FACTORY_RESET_CONFIRM } from './AdvancedSection';
import { API_BASE_URL, GATEWAY_RECORD_KEY, SERVER_WS_URL, forgetGatewayToken } from '../../core/service/config';
import { useAppStore } from '../../core/store';
import { settle } from '../../core/testing/settle';

let handlers: Record<string, (args: Record<string, unknown>) => unknown>;
let secrets: Map<string, string>;

beforeEach(() => {
  localStorage.clear();
  forgetGatewayToken();
  secrets = new Map();
  handlers = {
    get_gateway_token_secret: () => secrets.get('token') ?? null,
    set_gateway_token_secret: (args) => {
      secrets.set('token', args.token as string);
      return null;
    },
    get_openclaw_token: () => 'detected-token',
    get_ai_provider_config: () => ({ configured: false }),
    get_web_search_config: () => ({ configured: false }),
    configure_web_search: () => 'ok',
    write_pelmar_config: () => 'ok',
  };
  native.invoke.mockReset().mockImplementation(async (cmd: string, args: Record<string, unknown>) => handlers[cmd](args));
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  wizard.last = null;
});

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

async function renderSection() {
  render(<AdvancedSection />);
  await settle();
  await settle();
}

const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('opening', () => {
  it('starts from the built-in addresses and takes the detected token', async () => {
    await renderSection();
    expect(field('API地址').value).toBe(API_BASE_URL);
    expect(field('WebSocket地址').value).toBe(SERVER_WS_URL);
    expect(field('超时设置（毫秒）').value).toBe('30000');
    expect(field('Gateway Token').value).toBe('detected-token');
    expect(field('Gateway Token').type).toBe('password');
    expect(screen.getByText('🔍 已自动检测到本机 Gateway token')).toBeTruthy();
  });

  it('prefers the stored settings and token, and still names the detection', async () => {
    localStorage.setItem(GATEWAY_RECORD_KEY, JSON.stringify({ apiUrl: 'https://api.example', wsUrl: 'wss://ws.example', timeout: 5000 }));
    secrets.set('token', 'stored-token');
    await renderSection();
    expect(field('API地址').value).toBe('https://api.example');
    expect(field('WebSocket地址').value).toBe('wss://ws.example');
    expect(field('超时设置（毫秒）').value).toBe('5000');
    expect(field('Gateway Token').value).toBe('stored-token');
    expect(screen.getByText('🔍 已自动检测到本机 Gateway token')).toBeTruthy();
  });

  it.each([
    [() => '(未检测到)', '⚠️ 未检测到本机 OpenClaw 配置，请手动填写'],
    [() => Promise.reject('x'), null],
  ])('shows what the detection found %#', async (answer, line) => {
    handlers.get_openclaw_token = answer;
    await renderSection();
    expect(field('Gateway Token').value).toBe('');
    expect(screen.queryByText('🔍 已自动检测到本机 Gateway token')).toBeNull();
    expect(screen.queryByText('⚠️ 未检测到本机 OpenClaw 配置，请手动填写') !== null).toBe(line !== null);
  });

  it('shows the token in clear on demand', async () => {
    await renderSection();
    fireEvent.click(screen.getByLabelText('显示'));
    expect(field('Gateway Token').type).toBe('text');
  });

  it.each([
    ['the credential store', 'get_gateway_token_secret', 'stored-token'],
    ['the token detection', 'get_openclaw_token', 'detected-late'],
  ])('keeps a token typed while %s is still being read', async (_what, slow, late) => {
    let answer!: (value: string) => void;
    handlers[slow] = () => new Promise((resolve) => (answer = resolve));
    render(<AdvancedSection />);
    await settle();
    fireEvent.change(field('Gateway Token'), { target: { value: 'typed-token' } });
    await act(async () => answer(late));
    await settle();
    expect(field('Gateway Token').value).toBe('typed-token');
  });
});

describe('model', () => {
  it.each([
    [{ configured: false }, '未配置 AI 模型', '尚未配置模型，点击下方按钮完成配置'],
    [{ configured: true, provider: 'anthropic', model: 'claude-x', apiKeyMasked: 'sk-ant****abcd' }, 'Claude · claude-x', 'API Key：sk-ant****abcd'],
    [{ configured: true, provider: 'acme', model: 'm1', apiKeyMasked: '已配置' }, 'acme · m1', 'API Key：已配置'],
  ])('summarises %j', async (summary, first, second) => {
    handlers.get_ai_provider_config = () => summary;
    await renderSection();
    const card = screen.getByTestId('model-card');
    expect(card.textContent).toContain(first);
    expect(card.textContent).toContain(second);
  });

  it('opens the wizard to reconfigure and reads the summary again when it completes', async () => {
    handlers.get_ai_provider_config = () => ({ configured: false });
    await renderSection();
    fireEvent.click(screen.getByText('更换模型 Key'));
    expect(wizard.last).toMatchObject({ mode: 'reconfigure', defaultProvider: undefined });
    handlers.get_ai_provider_config = () => ({ configured: true, provider: 'minimax', model: 'M2', apiKeyMasked: 'x' });
    fireEvent.click(screen.getByText('wizard-done'));
    await settle();
    expect(screen.queryByTestId('advanced-wizard')).toBeNull();
    expect(screen.getByTestId('model-card').textContent).toContain('MiniMax · M2');
  });
});

describe('search keys', () => {
  it('shows configured keys without buttons until one is edited', async () => {
    handlers.get_web_search_config = () => ({
      configured: true,
      minimaxKeyConfigured: true,
      minimaxKeyMasked: 'sk-cp-****1234',
      tavilyKeyConfigured: true,
      tavilyKeyMasked: '已配置',
    });
    await renderSection();
    const card = screen.getByTestId('search-card');
    expect(within(card).getAllByTestId('configured-key')).toHaveLength(2);
    expect(within(card).queryByText('保存')).toBeNull();
    fireEvent.click(within(card).getAllByText('修改')[1]);
    expect(within(card).getAllByTestId('configured-key')).toHaveLength(1);
    expect(within(card).getByText('取消修改')).toBeTruthy();
    fireEvent.click(within(card).getByText('取消修改'));
    expect(within(card).getAllByTestId('configured-key')).toHaveLength(2);
  });

  it('sends trimmed keys, null for empty ones, and reads the summary again', async () => {
    await renderSection();
    const card = screen.getByTestId('search-card');
    fireEvent.change(within(card).getByPlaceholderText('sk-cp-...'), { target: { value: '  sk-cp-new  ' } });
    handlers.get_web_search_config = () => ({ configured: true, minimaxKeyConfigured: true, minimaxKeyMasked: 'sk-cp-****-new' });
    fireEvent.click(within(card).getByText('保存'));
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('configure_web_search', { minimaxKey: 'sk-cp-new', tavilyKey: null });
    expect(window.alert).toHaveBeenCalledWith('搜索配置已保存');
    expect(within(card).getByText('sk-cp-****-new')).toBeTruthy();
  });

  it('sends two nulls when both fields are empty', async () => {
    await renderSection();
    fireEvent.click(within(screen.getByTestId('search-card')).getByText('保存'));
    await settle();
    expect(native.invoke).toHaveBeenCalledWith('configure_web_search', { minimaxKey: null, tavilyKey: null });
    expect(window.alert).toHaveBeenCalledWith('搜索配置已保存');
  });

  it('keeps the typed key after a failed save', async () => {
    handlers.configure_web_search = () => Promise.reject('写入配置失败: disk full');
    await renderSection();
    const input = within(screen.getByTestId('search-card')).getByPlaceholderText('tvly-...') as HTMLInputElement;
    fireEvent.change(input, { target: { value: 'tvly-1' } });
    fireEvent.click(within(screen.getByTestId('search-card')).getByText('保存'));
    await settle();
    expect(window.alert).toHaveBeenCalledWith('保存失败：写入配置失败: disk full');
    expect(input.value).toBe('tvly-1');
  });
});

describe('gateway settings', () => {
  it('stores the fields as typed, the token only in the credential store', async () => {
    await renderSection();
    fireEvent.change(field('API地址'), { target: { value: ' https://mine.example ' } });
    fireEvent.change(field('Gateway Token'), { target: { value: 'typed-token' } });
    fireEvent.change(field('超时设置（毫秒）'), { target: { value: '' } });
    fireEvent.click(screen.getByText('保存设置'));
    await settle();
    expect(JSON.parse(localStorage.getItem(GATEWAY_RECORD_KEY)!)).toEqual({ apiUrl: ' https://mine.example ', wsUrl: SERVER_WS_URL, timeout: 0 });
    expect(secrets.get('token')).toBe('typed-token');
    const mirrored = native.invoke.mock.calls.find((c) => c[0] === 'write_pelmar_config')![1];
    expect(mirrored).toEqual({ key: 'gateway', value: { apiUrl: ' https://mine.example ', wsUrl: SERVER_WS_URL, timeout: 0 } });
    expect(JSON.stringify(mirrored)).not.toContain('typed-token');
    expect(window.alert).toHaveBeenCalledWith('网关设置已保存');
  });

  it('says so when the token cannot be stored', async () => {
    handlers.set_gateway_token_secret = () => Promise.reject('credential store unavailable');
    await renderSection();
    fireEvent.click(screen.getByText('保存设置'));
    await settle();
    expect(window.alert).toHaveBeenCalledWith('保存失败：credential store unavailable');
    expect(window.alert).not.toHaveBeenCalledWith('网关设置已保存');
  });

  it('shows 30000 again after a stored timeout of 0', async () => {
    localStorage.setItem(GATEWAY_RECORD_KEY, JSON.stringify({ timeout: 0 }));
    await renderSection();
    expect(field('超时设置（毫秒）').value).toBe('30000');
  });
});

describe('experiments and resets', () => {
  it('flips each switch on its own', async () => {
    await renderSection();
    fireEvent.click(screen.getByRole('switch', { name: 'AI增强模式' }));
    expect(screen.getAllByRole('switch').map((s) => s.getAttribute('aria-checked'))).toEqual(['false', 'true', 'false']);
  });

  it('resets the settings the program reads after a yes, and says so only when it did', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValue(true);
    const writes: unknown[] = [];
    handlers.write_pelmar_config = (args) => (writes.push(args), 'ok');
    await renderSection();
    localStorage.setItem(GATEWAY_RECORD_KEY, JSON.stringify({ apiUrl: 'http://127.0.0.1:9', wsUrl: 'ws://x', timeout: 5 }));
    localStorage.setItem('pelmar-state', '{}');
    useAppStore.getState().setTitleBarColor({ from: '#000', to: '#fff' } as never);
    fireEvent.click(screen.getByText('重置'));
    await settle();
    expect(localStorage.getItem(GATEWAY_RECORD_KEY)).not.toBeNull();
    fireEvent.click(screen.getByText('重置'));
    await settle();
    expect(confirm).toHaveBeenCalledWith('确定要重置所有设置吗？');
    expect(localStorage.getItem(GATEWAY_RECORD_KEY)).toBeNull();
    expect(writes).toEqual([{ key: 'gateway', value: null }]);
    expect(useAppStore.getState().titleBarColor).toBeNull();
    expect(window.alert).toHaveBeenCalledWith('已重置所有设置，请刷新页面');

    // A settings file that cannot be written: no success is claimed.
    handlers.write_pelmar_config = () => {
      throw '写入配置失败: disk full';
    };
    fireEvent.click(screen.getByText('重置'));
    await settle();
    expect(window.alert).toHaveBeenLastCalledWith('重置失败：网关设置文件（写入配置失败: disk full）');
  });

  it('factory reset removes what it promises after two yeses and keeps the page from writing back', async () => {
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(true).mockReturnValueOnce(false);
    const calls: [string, unknown][] = [];
    for (const cmd of ['write_pelmar_config', 'set_login_password_secret', 'save_wecom_accounts', 'quit_app'])
      handlers[cmd] = (args) => (calls.push([cmd, args]), 'ok');
    handlers.get_wecom_accounts = () => [{ accountId: 'corp', botId: 'b1', secret: 's3cret' }];
    secrets.set('token', 'gw-secret');
    await renderSection();
    localStorage.setItem('pelmar-state', '{}');
    fireEvent.click(screen.getByText('恢复'));
    await settle();
    expect(confirm.mock.calls.map((c) => c[0])).toEqual(['确定要恢复出厂设置吗？此操作不可逆！', FACTORY_RESET_CONFIRM]);
    expect(FACTORY_RESET_CONFIRM).toContain('agent');
    expect(FACTORY_RESET_CONFIRM).toContain('企业微信账号');
    expect(localStorage.getItem('pelmar-state')).toBe('{}');
    expect(calls).toEqual([]);

    confirm.mockReturnValue(true);
    fireEvent.click(screen.getByText('恢复'));
    await settle();
    expect(localStorage.length).toBe(0);
    expect(calls).toEqual([
      ['write_pelmar_config', { key: 'credentials', value: null }],
      ['write_pelmar_config', { key: 'gateway', value: null }],
      ['write_pelmar_config', { key: 'bot_ids', value: null }],
      ['set_login_password_secret', { password: '' }],
      ['save_wecom_accounts', { accounts: [] }],
      ['quit_app', undefined],
    ]);
    expect(secrets.get('token')).toBe('');
    expect(window.alert).toHaveBeenCalledWith('已恢复出厂设置，应用将退出，请重新启动');
    // Changes after the reset stay out of web storage.
    act(() => useAppStore.getState().setDmMode(true));
    expect(localStorage.getItem('pelmar-state')).toBeNull();
  });

  it('factory reset tells what it could not remove, does not quit and saves the page state again', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    handlers.write_pelmar_config = () => 'ok';
    handlers.set_login_password_secret = () => {
      throw 'Secret Service locked';
    };
    handlers.get_wecom_accounts = () => [];
    handlers.save_wecom_accounts = vi.fn();
    handlers.quit_app = vi.fn();
    await renderSection();
    fireEvent.click(screen.getByText('恢复'));
    await settle();
    expect(window.alert).toHaveBeenCalledWith('恢复出厂设置未能全部完成：记住的登录密码（Secret Service locked）');
    expect(handlers.quit_app).not.toHaveBeenCalled();
    // no accounts: the gateway is not asked to save an empty list
    expect(handlers.save_wecom_accounts).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem('pelmar-state')!).state).toBeTruthy();
    act(() => useAppStore.getState().setDmMode(true));
    expect(JSON.parse(localStorage.getItem('pelmar-state')!).state.dmMode).toBe(true);
  });
});
