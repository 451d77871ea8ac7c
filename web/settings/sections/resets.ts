// The two resets of the advanced page. Each answers the steps that failed; an empty list means
// everything was done.
import { invoke, invokeForPage } from '../../core/native';
import { GATEWAY_RECORD_KEY, setGatewayToken } from '../../core/service/config';
import { useAppStore } from '../../core/store';
import { failureText } from '../../core/failure';

// Every key the front end keeps in the program's settings store.
export const PROGRAM_SETTINGS_KEYS = ['credentials', 'gateway', 'bot_ids'] as const;

// A settings entry holding null reads as no entry at all.
function clearSettingsEntry(key: string): Promise<unknown> {
  return invoke('write_pelmar_config', { key, value: null });
}

async function step(label: string, work: () => Promise<unknown> | void, failures: string[]): Promise<void> {
  try {
    await work();
  } catch (error) {
    failures.push(`${label}（${failureText(error, '未知错误')}）`);
  }
}

// "重置所有设置": the settings this program reads go back to their defaults: the service and
// realtime addresses and the timeout (the record and its mirror in the settings store) and the
// title bar colour. The gateway token, the sign-in and the agents stay.
export async function resetAllSettings(): Promise<string[]> {
  const failures: string[] = [];
  await step('网关设置', () => localStorage.removeItem(GATEWAY_RECORD_KEY), failures);
  await step('网关设置文件', () => clearSettingsEntry('gateway'), failures);
  await step('标题栏颜色', () => useAppStore.getState().setTitleBarColor(null), failures);
  return failures;
}

// The page's own storage, taken before any reset swaps it.
const pageStorage = useAppStore.persist.getOptions().storage;

// Writes nothing: the running page must not put its state back after the reset.
const discardingStorage = { getItem: () => null, setItem: () => {}, removeItem: () => {} };

// The WeCom accounts: an empty list leaves no account in the file, the gateway's configuration or
// the credential store. Without accounts nothing is asked of the gateway.
async function removeWecomAccounts(): Promise<void> {
  const accounts = await invoke<unknown[]>('get_wecom_accounts');
  if (Array.isArray(accounts) && accounts.length > 0) await invoke('save_wecom_accounts', { accounts: [] });
}

// "恢复出厂设置": web storage, the program's settings entries, the WeCom accounts with their
// secrets, the remembered login and the gateway token in the credential store. The agents and the
// gateway's home are kept. When a step fails the page goes on running, so its state is saved again.
export async function factoryReset(): Promise<string[]> {
  const failures: string[] = [];
  useAppStore.persist.setOptions({ storage: discardingStorage });
  await step('网页存储', () => {
    localStorage.clear();
    sessionStorage.clear();
  }, failures);
  for (const key of PROGRAM_SETTINGS_KEYS) await step(`设置 ${key}`, () => clearSettingsEntry(key), failures);
  await step('记住的登录密码', () => invoke('set_login_password_secret', { password: '' }), failures);
  await step('企业微信账号', removeWecomAccounts, failures);
  await step('Gateway token', () => setGatewayToken(''), failures);
  if (failures.length > 0) {
    useAppStore.persist.setOptions({ storage: pageStorage });
    // Writes the running page's state back at once.
    useAppStore.setState({});
  }
  return failures;
}

// Quits the program, so nothing still running in this page writes its state back after a reset.
export function quitApp(): void {
  invokeForPage('quit_app').catch((error) => console.error('[Advanced] quit_app failed:', error));
}
