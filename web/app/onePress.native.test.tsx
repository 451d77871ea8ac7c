// Every control that starts a native command (the AI wizard, the advanced page, the version page
// and the update dialog): two quick presses (two clicks, or Enter in the form's field and then a
// click) make one command. The first command is held until both presses are in, so the second
// press comes while the control waits for its answer.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { AiProviderWizard } from '../settings/AiProviderWizard';
import { AdvancedSection } from '../settings/sections/AdvancedSection';
import { VersionSection } from '../settings/sections/VersionSection';
import { UpdateDialog } from '../settings/update/UpdateDialog';
import { forgetGatewayToken } from '../core/service/config';
import { eventPluginHandlers, installNativeStandIn, removeNativeStandIn, type CommandHandler, type NativeStandIn } from '../core/testing/nativeStandIn';

const WAIT = { timeout: 10_000 };

// The commands held until released, and how many calls of each wait.
const gates = new Map<string, { waiting: number; open: () => void; opened: Promise<void> }>();
function hold(cmd: string) {
  let open!: () => void;
  const opened = new Promise<void>((resolve) => (open = resolve));
  gates.set(cmd, { waiting: 0, open, opened });
}
const held = (cmd: string) => gates.get(cmd)?.waiting ?? 0;
function release() {
  for (const gate of gates.values()) gate.open();
  gates.clear();
}

const ANSWERS: Record<string, CommandHandler> = {
  ...eventPluginHandlers().handlers,
  get_openclaw_token: () => 'detected-token',
  has_ai_provider: () => false,
  get_gateway_diag: () => ({ state: 'Disconnected', lastError: null }),
  test_ai_connection: () => '连接成功',
  configure_ai_provider: () => 'ok',
  get_gateway_token_secret: () => null,
  set_gateway_token_secret: () => null,
  get_ai_provider_config: () => ({ configured: false }),
  get_web_search_config: () => ({ configured: false }),
  configure_web_search: () => 'ok',
  write_pelmar_config: () => 'ok',
  get_wecom_accounts: () => [],
  set_login_password_secret: () => null,
  quit_app: () => null,
  get_app_version: () => '1.4.0',
  get_platform: () => ({ platform: 'linux', package_type: 'deb', need_sudo: true }),
  get_update_server: () => 'https://updates.example',
  check_update: () => ({ has_update: false, current_version: '1.4.0' }),
  install_update: () => null,
};

let native: NativeStandIn;

beforeAll(() => {
  const handlers: Record<string, CommandHandler> = {};
  for (const [cmd, answer] of Object.entries(ANSWERS)) {
    handlers[cmd] = async (payload) => {
      const gate = gates.get(cmd);
      if (gate) {
        gate.waiting += 1;
        await gate.opened;
      }
      return answer(payload);
    };
  }
  native = installNativeStandIn(handlers);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
  vi.spyOn(window, 'confirm').mockReturnValue(true);
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  release();
  localStorage.clear();
  forgetGatewayToken();
});

afterAll(() => {
  removeNativeStandIn();
  vi.restoreAllMocks();
});

const button = (text: string) => {
  const found = screen.queryAllByRole('button').find((b) => b.textContent?.trim() === text);
  if (!found) throw new Error(`no button "${text}"`);
  return found as HTMLButtonElement;
};
const typeInto = (field: HTMLElement, value: string) => fireEvent.change(field, { target: { value } });

async function wizardWithKey() {
  render(<AiProviderWizard onComplete={() => {}} mode="reconfigure" />);
  const key = await waitFor(() => screen.getByLabelText('API Key'), WAIT);
  typeInto(key, 'sk-1');
  return key;
}

async function advancedPage() {
  render(<AdvancedSection />);
  await waitFor(() => expect(native.callsOf('get_web_search_config')).not.toHaveLength(0), WAIT);
}

const UPDATE = { has_update: true, current_version: '1.4.0', latest_version: '1.5.0', platform: 'linux', package_type: 'deb', download_url: 'https://u/p.deb' };

interface Armed {
  control: HTMLButtonElement;
  // The command it starts.
  command: string;
  // A field whose Enter starts the same work: the first press is then Enter there.
  enterIn?: HTMLElement;
}

const ROWS: { name: string; arm: () => Promise<Armed> }[] = [
  {
    name: '测试连接 in the AI wizard',
    arm: async () => {
      await wizardWithKey();
      return { control: button('测试连接'), command: 'test_ai_connection' };
    },
  },
  {
    name: 'Enter in the key field, then 测试连接',
    arm: async () => {
      const key = await wizardWithKey();
      return { control: button('测试连接'), command: 'test_ai_connection', enterIn: key };
    },
  },
  {
    name: '完成配置 in the AI wizard',
    arm: async () => {
      await wizardWithKey();
      fireEvent.click(button('测试连接'));
      await waitFor(() => screen.getByTestId('wizard-success'), WAIT);
      return { control: button('完成配置'), command: 'configure_ai_provider' };
    },
  },
  {
    name: '保存 of the search keys',
    arm: async () => {
      await advancedPage();
      typeInto(document.querySelector('[data-testid="advanced-section"] input[type="password"]')!, 'mm-key');
      return { control: button('保存'), command: 'configure_web_search' };
    },
  },
  {
    name: '保存设置 of the gateway',
    arm: async () => {
      await advancedPage();
      return { control: button('保存设置'), command: 'set_gateway_token_secret' };
    },
  },
  {
    name: '重置 of all settings',
    arm: async () => {
      await advancedPage();
      return { control: button('重置'), command: 'write_pelmar_config' };
    },
  },
  {
    name: '升级检查 on the version page',
    arm: async () => {
      render(<VersionSection />);
      await waitFor(() => expect(screen.getByTestId('version-value').textContent).toBe('v1.4.0'), WAIT);
      return { control: button('升级检查'), command: 'check_update' };
    },
  },
  {
    name: '安装更新 in the update dialog',
    arm: async () => {
      render(<UpdateDialog updateInfo={{ ...UPDATE, need_sudo: false }} platform="linux" onClose={() => {}} />);
      return { control: button('安装更新'), command: 'install_update' };
    },
  },
  {
    name: 'Enter in the sudo password field, then 安装更新',
    arm: async () => {
      render(<UpdateDialog updateInfo={{ ...UPDATE, need_sudo: true }} platform="linux" onClose={() => {}} />);
      const field = screen.getByPlaceholderText('输入 sudo 密码以安装更新');
      typeInto(field, 'pw');
      return { control: button('安装更新'), command: 'install_update', enterIn: field };
    },
  },
  // Last: a finished factory reset leaves the page's store writing nowhere.
  {
    name: '恢复 to factory settings',
    arm: async () => {
      await advancedPage();
      return { control: button('恢复'), command: 'get_wecom_accounts' };
    },
  },
];

describe('one press, one command', () => {
  it.each(ROWS)('$name', async (row) => {
    const { control, command, enterIn } = await row.arm();
    native.calls.length = 0;
    hold(command);
    if (enterIn) fireEvent.keyDown(enterIn, { key: 'Enter' });
    else fireEvent.click(control);
    fireEvent.click(control);
    await waitFor(() => expect(held(command)).toBe(1), WAIT);
    fireEvent.click(control);
    release();
    await waitFor(() => expect(!control.isConnected || control.getAttribute('aria-busy') !== 'true').toBe(true), WAIT);
    expect(native.callsOf(command)).toHaveLength(1);
  });
});
