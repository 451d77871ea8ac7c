// The account the login screen remembers: the user name in the settings entry "credentials",
// the password in the system's credential store (never in the entry).
import { invoke } from '../core/native';
import { isRecord } from '../core/values';

const CREDENTIALS_KEY = 'credentials';

export interface RememberedLogin {
  username: string;
  password: string;
  // Whether the switch "记住账户和密码" starts on.
  remember: boolean;
}

async function readStoredPassword(): Promise<string> {
  const password = await invoke<string | null>('get_login_password_secret');
  return typeof password === 'string' ? password : '';
}

function storePassword(password: string): Promise<unknown> {
  return invoke('set_login_password_secret', { password });
}

function writeEntry(value: Record<string, unknown>): Promise<unknown> {
  return invoke('write_pelmar_config', { key: CREDENTIALS_KEY, value });
}

// What to prefill. Every failure leaves the fields empty (and the switch on).
export async function loadRememberedLogin(): Promise<RememberedLogin> {
  const result: RememberedLogin = { username: '', password: '', remember: true };
  let entry: unknown;
  try {
    entry = await invoke<unknown>('read_pelmar_config', { key: CREDENTIALS_KEY });
  } catch {
    return result;
  }
  if (!isRecord(entry)) return result;
  if (typeof entry.username === 'string' && entry.username !== '') result.username = entry.username;
  if (typeof entry.remember === 'boolean') result.remember = entry.remember;

  if ('password' in entry) {
    // An older entry kept the password in the clear: move it into the credential store, then
    // drop it from the entry.
    const plain = typeof entry.password === 'string' ? entry.password : '';
    result.password = plain;
    try {
      if (plain !== '') await storePassword(plain);
      const { password: _dropped, ...rest } = entry;
      await writeEntry(rest);
    } catch (error) {
      console.warn('[Login] Could not move the remembered password into the credential store:', error);
    }
    return result;
  }
  if (result.username === '') return result;
  try {
    result.password = await readStoredPassword();
  } catch (error) {
    console.warn('[Login] Could not read the remembered password:', error);
  }
  return result;
}

// Remembers the account and its password for the next start. Failures are ignored.
export async function rememberLogin(username: string, password: string): Promise<void> {
  await writeEntry({ username, remember: true }).catch(() => {});
  await storePassword(password).catch((error) => console.warn('[Login] Could not store the password:', error));
}

// Forgets any remembered account and password. Failures are ignored.
export async function forgetLogin(): Promise<void> {
  await writeEntry({}).catch(() => {});
  await storePassword('').catch((error) => console.warn('[Login] Could not remove the password:', error));
}

// After the user changed the password: a remembered account is remembered with the new one, so
// the next start does not fill in a password that no longer works. Failures are ignored.
export async function rememberChangedPassword(password: string): Promise<void> {
  let entry: unknown;
  try {
    entry = await invoke<unknown>('read_pelmar_config', { key: CREDENTIALS_KEY });
  } catch {
    return;
  }
  if (!isRecord(entry) || typeof entry.username !== 'string' || entry.username === '') return;
  await storePassword(password).catch((error) => console.warn('[Login] Could not store the changed password:', error));
}
