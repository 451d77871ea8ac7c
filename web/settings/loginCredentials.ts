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
  // The password is kept behind a locked keyring: it is read when the user signs in.
  locked: boolean;
}

// The native failure of a read that may not prompt while the keyring is locked.
export const KEYRING_LOCKED = '凭据存储已锁定';

// `prompt` false: a locked keyring is not unlocked (the read fails with KEYRING_LOCKED).
async function readStoredPassword(prompt: boolean): Promise<string> {
  const password = await invoke<string | null>('get_login_password_secret', { prompt });
  return typeof password === 'string' ? password : '';
}

function storePassword(password: string): Promise<unknown> {
  return invoke('set_login_password_secret', { password });
}

function writeEntry(value: Record<string, unknown>): Promise<unknown> {
  return invoke('write_pelmar_config', { key: CREDENTIALS_KEY, value });
}

// What to prefill, without asking the user to unlock the keyring: a password behind a locked
// keyring is left for unlockRememberedPassword. Every failure leaves the fields empty (and the
// switch on).
export async function loadRememberedLogin(): Promise<RememberedLogin> {
  const result: RememberedLogin = { username: '', password: '', remember: true, locked: false };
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
    result.password = await readStoredPassword(false);
  } catch (error) {
    if (error === KEYRING_LOCKED) result.locked = true;
    else console.warn('[Login] Could not read the remembered password:', error);
  }
  return result;
}

// The remembered password when the user needs it: a locked keyring asks the user to unlock it.
// "" when none is stored, the prompt was dismissed, or the store can't be used.
export async function unlockRememberedPassword(): Promise<string> {
  try {
    return await readStoredPassword(true);
  } catch (error) {
    console.warn('[Login] Could not read the remembered password:', error);
    return '';
  }
}

// The remembered password if the keyring has been unlocked meanwhile (without asking); null
// while it is still locked.
export async function peekRememberedPassword(): Promise<string | null> {
  try {
    return await readStoredPassword(false);
  } catch (error) {
    if (error !== KEYRING_LOCKED) console.warn('[Login] Could not read the remembered password:', error);
    return error === KEYRING_LOCKED ? null : '';
  }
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
