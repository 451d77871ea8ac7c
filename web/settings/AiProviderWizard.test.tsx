import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeStandIn, removeNativeStandIn } from '../core/testing/nativeStandIn';
import type { CommandHandler, NativeStandIn } from '../core/testing/nativeStandIn';
import { AiProviderWizard, PROVIDER_PRESETS, PROVIDER_SHORT_NAMES } from './AiProviderWizard';

let native: NativeStandIn;

function install(handlers: Record<string, CommandHandler> = {}) {
  native = installNativeStandIn({
    get_openclaw_token: () => '(未检测到)',
    has_ai_provider: () => false,
    get_app_version: () => '1.4.0',
    get_gateway_diag: () => ({ state: 'Disconnected', lastError: null }),
    test_ai_connection: () => '连接成功',
    configure_ai_provider: () => 'ok',
    ...handlers,
  });
}

async function advance(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

const keyField = () => screen.getByLabelText('API Key') as HTMLInputElement;
const testButton = () => screen.getByText('测试连接').closest('button') as HTMLButtonElement;
const saveButton = () => screen.getByText('完成配置').closest('button') as HTMLButtonElement;

async function openConfig(props: Partial<Parameters<typeof AiProviderWizard>[0]> = {}) {
  const onComplete = vi.fn();
  render(<AiProviderWizard onComplete={onComplete} mode="reconfigure" {...props} />);
  await advance();
  return onComplete;
}

function choose(label: string) {
  fireEvent.click(screen.getByTestId('provider-button'));
  fireEvent.click(screen.getByRole('option', { name: label }));
}

beforeEach(() => {
  vi.useFakeTimers();
  install();
});

afterEach(() => {
  cleanup();
  removeNativeStandIn();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('providers', () => {
  it('offers the providers in order, each with a short name', () => {
    expect(PROVIDER_PRESETS.map((p) => p.id)).toEqual(['minimax', 'deepseek', 'moonshot', 'openai', 'anthropic', 'zhipu', 'qwen', 'custom']);
    for (const preset of PROVIDER_PRESETS) {
      expect(PROVIDER_SHORT_NAMES[preset.id]).toBeTruthy();
      if (preset.id === 'custom') {
        expect(preset.baseUrl).toBe('');
        expect(preset.keyPage).toBe('');
      } else {
        expect(preset.baseUrl).toMatch(/^https:\/\/[^/]+\//);
        expect(preset.keyPage).toMatch(/^https:\/\//);
      }
    }
  });
});

describe('initial detection', () => {
  it('completes without showing the form when a provider is configured, after at least 800 ms', async () => {
    install({ get_openclaw_token: () => 'gw-tok', has_ai_provider: () => true });
    const onComplete = vi.fn();
    render(<AiProviderWizard onComplete={onComplete} />);
    expect(screen.getByText('正在初始化澜贝')).toBeTruthy();
    await advance(799);
    expect(native.callsOf('get_openclaw_token')).toHaveLength(0);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(screen.queryByText('AI 配置向导')).toBeNull();
  });

  it.each([
    ['no token', { get_openclaw_token: () => '(未检测到)' }, 0],
    ['no provider', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => false }, 1],
    ['a failing token read', { get_openclaw_token: () => { throw 'gone'; } }, 0],
    ['a failing provider check', { get_openclaw_token: () => 'gw-tok', has_ai_provider: () => { throw 'gone'; } }, 1],
  ] as [string, Record<string, CommandHandler>, number][])('shows the form for %s', async (_name, handlers, providerChecks) => {
    install(handlers);
    const onComplete = vi.fn();
    render(<AiProviderWizard onComplete={onComplete} />);
    await advance(800);
    expect(screen.getByText('AI 配置向导')).toBeTruthy();
    expect(onComplete).not.toHaveBeenCalled();
    expect(native.callsOf('has_ai_provider')).toHaveLength(providerChecks);
    expect(screen.getByText('跳过，稍后配置')).toBeTruthy();
    await advance(300);
    expect(document.activeElement).toBe(keyField());
  });
});

describe('focus', () => {
  it('leaves the focus in the base URL field when the user went there before the key field took it', async () => {
    await openConfig();
    choose('自定义 (OpenAI 兼容)');
    const baseUrlField = screen.getByLabelText('API Base URL') as HTMLInputElement;
    baseUrlField.focus();
    await advance(300);
    expect(document.activeElement).toBe(baseUrlField);
  });
});

describe('reconfigure', () => {
  it.each([
    ['qwen', '通义千问 (Qwen)'],
    [undefined, 'MiniMax'],
    ['nobody', 'MiniMax'],
  ])('opens on %s with %s selected', async (provider, label) => {
    const onComplete = await openConfig({ defaultProvider: provider });
    expect(screen.getByTestId('provider-button').textContent).toBe(label);
    expect(native.callsOf('get_openclaw_token')).toHaveLength(0);
    fireEvent.click(screen.getByText('取消'));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });
});

describe('test and save', () => {
  it('refuses a blank key', async () => {
    await openConfig();
    fireEvent.change(keyField(), { target: { value: '   ' } });
    expect(testButton().disabled).toBe(true);
    fireEvent.keyDown(keyField(), { key: 'Enter' });
    expect(screen.getByTestId('wizard-test-error').textContent).toBe('请先输入 API Key');
    expect(native.callsOf('test_ai_connection')).toHaveLength(0);
  });

  it.each(['', '   '])('refuses a custom provider with the base URL %j before any command', async (url) => {
    await openConfig();
    choose('自定义 (OpenAI 兼容)');
    fireEvent.change(screen.getByLabelText('API Base URL'), { target: { value: url } });
    fireEvent.change(keyField(), { target: { value: 'sk-1' } });
    fireEvent.click(testButton());
    expect(screen.getByTestId('wizard-test-error').textContent).toBe('自定义模式需要填写 API Base URL');
    expect(native.calls.filter((c) => c.cmd === 'test_ai_connection' || c.cmd === 'configure_ai_provider')).toHaveLength(0);
  });

  it('tests and saves the trimmed key with the provider base URL, completing 1500 ms later', async () => {
    const log = vi.spyOn(console, 'log');
    const onComplete = await openConfig();
    choose('DeepSeek');
    fireEvent.change(keyField(), { target: { value: '  sk-deep  ' } });
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(testButton());
    await advance();
    expect(native.callsOf('test_ai_connection')).toEqual([
      { provider: 'deepseek', apiKey: 'sk-deep', baseUrl: 'https://api.deepseek.com/v1' },
    ]);
    expect(log).toHaveBeenCalledWith('[AI Wizard] Test result:', '连接成功');
    expect(screen.getByTestId('wizard-success').textContent).toBe('连接测试通过！API Key 有效。');
    expect(screen.getByText('测试通过')).toBeTruthy();
    fireEvent.click(saveButton());
    await advance();
    expect(native.callsOf('configure_ai_provider')).toEqual([
      { provider: 'deepseek', apiKey: 'sk-deep', baseUrl: 'https://api.deepseek.com/v1' },
    ]);
    expect(screen.getByText('保存中...')).toBeTruthy();
    await advance(1499);
    expect(onComplete).not.toHaveBeenCalled();
    await advance(1);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('ignores a test answer that arrives after the key was edited; the new key must be tested', async () => {
    let answer!: (text: string) => void;
    install({ test_ai_connection: () => new Promise<string>((resolve) => (answer = resolve)) });
    await openConfig();
    choose('DeepSeek');
    fireEvent.change(keyField(), { target: { value: 'sk-old' } });
    fireEvent.click(testButton());
    await advance();
    fireEvent.change(keyField(), { target: { value: 'sk-new' } });
    await act(async () => answer('连接成功'));
    await advance();
    expect(screen.queryByTestId('wizard-success')).toBeNull();
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(saveButton());
    await advance();
    expect(native.callsOf('configure_ai_provider')).toEqual([]);

    fireEvent.click(testButton());
    await advance();
    await act(async () => answer('连接成功'));
    await advance();
    expect(native.callsOf('test_ai_connection').map((c) => (c as { apiKey: string }).apiKey)).toEqual(['sk-old', 'sk-new']);
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    await advance();
    expect(native.callsOf('configure_ai_provider')).toEqual([
      { provider: 'deepseek', apiKey: 'sk-new', baseUrl: 'https://api.deepseek.com/v1' },
    ]);
  });

  it('sends the trimmed base URL field for a custom provider', async () => {
    await openConfig();
    choose('自定义 (OpenAI 兼容)');
    expect(keyField().placeholder).toBe('sk-...');
    fireEvent.change(screen.getByLabelText('API Base URL'), { target: { value: ' http://127.0.0.1:9/v1 ' } });
    fireEvent.change(keyField(), { target: { value: 'k' } });
    fireEvent.keyDown(keyField(), { key: 'Enter' });
    await advance();
    expect(native.callsOf('test_ai_connection')).toEqual([{ provider: 'custom', apiKey: 'k', baseUrl: 'http://127.0.0.1:9/v1' }]);
  });

  it.each([
    ['the key', () => fireEvent.change(keyField(), { target: { value: 'sk-other' } })],
    ['the provider', () => choose('OpenAI')],
  ])('takes back a passed test when %s changes', async (_name, change) => {
    await openConfig();
    fireEvent.change(keyField(), { target: { value: 'sk-1' } });
    fireEvent.click(testButton());
    await advance();
    expect(saveButton().disabled).toBe(false);
    change();
    expect(saveButton().disabled).toBe(true);
    expect(screen.queryByTestId('wizard-success')).toBeNull();
  });

  it.each([
    ['a plain text', () => { throw 'API Key 无效，请检查后重试'; }, 'API Key 无效，请检查后重试'],
    ['nothing to show', () => { throw ''; }, '连接测试失败'],
  ] as [string, CommandHandler, string][])('shows a failed test with %s', async (_name, handler, text) => {
    install({ test_ai_connection: handler });
    await openConfig();
    fireEvent.change(keyField(), { target: { value: 'sk-1' } });
    fireEvent.click(testButton());
    await advance();
    expect(screen.getByTestId('wizard-test-error').textContent).toBe(text);
    expect(saveButton().disabled).toBe(true);
  });

  it('holds the key, provider and test while the tested key is being saved; a failed save frees them', async () => {
    let finish!: (ok: boolean) => void;
    install({
      configure_ai_provider: () =>
        new Promise((resolve, reject) => (finish = (ok) => (ok ? resolve('ok') : reject('写入配置失败: disk full')))),
    });
    const onComplete = await openConfig();
    fireEvent.change(keyField(), { target: { value: 'sk-tested' } });
    fireEvent.click(testButton());
    await advance();
    fireEvent.click(saveButton());
    await advance();
    expect(keyField().disabled).toBe(true);
    expect((screen.getByTestId('provider-button') as HTMLButtonElement).disabled).toBe(true);
    expect((screen.getByText('测试通过').closest('button') as HTMLButtonElement).disabled).toBe(true);

    finish(false);
    await advance();
    expect(keyField().disabled).toBe(false);
    fireEvent.click(saveButton());
    await advance();
    expect(keyField().disabled).toBe(true);
    finish(true);
    await advance(1500);
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(native.callsOf('configure_ai_provider').map((call) => call.apiKey)).toEqual(['sk-tested', 'sk-tested']);
    expect(keyField().value).toBe('sk-tested');
  });

  it('keeps the passed test after a failed save so that saving can be tried again', async () => {
    let refuse = true;
    install({
      configure_ai_provider: () => {
        if (refuse) throw '写入配置失败: disk full';
        return 'ok';
      },
    });
    const onComplete = await openConfig();
    fireEvent.change(keyField(), { target: { value: 'sk-1' } });
    fireEvent.click(testButton());
    await advance();
    fireEvent.click(saveButton());
    await advance();
    expect(screen.getByTestId('wizard-save-error').textContent).toBe('写入配置失败: disk full');
    expect(saveButton().disabled).toBe(false);
    refuse = false;
    fireEvent.click(saveButton());
    await advance(1500);
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('skips at once, even while a test runs', async () => {
    install({ test_ai_connection: () => new Promise(() => {}) });
    const onComplete = vi.fn();
    render(<AiProviderWizard onComplete={onComplete} />);
    await advance(800);
    fireEvent.change(keyField(), { target: { value: 'sk-1' } });
    fireEvent.click(testButton());
    expect(screen.getByText('测试中...')).toBeTruthy();
    fireEvent.click(screen.getByText('跳过，稍后配置'));
    expect(onComplete).toHaveBeenCalledTimes(1);
    expect(native.callsOf('configure_ai_provider')).toHaveLength(0);
  });

  it('closes the provider list on a press outside it', async () => {
    await openConfig();
    fireEvent.click(screen.getByTestId('provider-button'));
    expect(screen.getByTestId('provider-list')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('provider-list')).toBeNull();
  });
});
