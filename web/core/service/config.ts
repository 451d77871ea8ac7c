// Where the front end finds the chat service and the local gateway, and the gateway settings
// record: "pelmar-gateway" in local storage, mirrored under the settings-store key "gateway".
// The gateway token is a secret: it lives in the system's credential store, reached through the
// native commands get_gateway_token_secret / set_gateway_token_secret, never in either file.
import { appInfo } from '../appInfo';
import { invokeForPage } from '../native';
import { nonEmptyText } from '../values';

export const GATEWAY_RECORD_KEY = 'pelmar-gateway';
const SETTINGS_KEY = 'gateway';

export interface GatewayRecord {
  apiUrl?: string;
  wsUrl?: string;
  gwToken?: string;
  timeout?: number;
  [field: string]: unknown;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The stored record, {} when there is none. Throws when it can't be read or isn't a JSON object.
function readRecord(): GatewayRecord {
  const text = localStorage.getItem(GATEWAY_RECORD_KEY);
  if (text === null) return {};
  const value: unknown = JSON.parse(text);
  if (!isPlainObject(value)) throw new Error(`${GATEWAY_RECORD_KEY} is not a JSON object`);
  return value as GatewayRecord;
}

// The stored record for showing it: {} when there is none or it can't be read.
export function readGatewayRecord(): GatewayRecord {
  try {
    return readRecord();
  } catch {
    return {};
  }
}

export function writeGatewayRecord(record: GatewayRecord): void {
  localStorage.setItem(GATEWAY_RECORD_KEY, JSON.stringify(record));
}

function withoutToken(record: Record<string, unknown>): Record<string, unknown> {
  const { gwToken: _token, ...rest } = record;
  return rest;
}

export function readApiBaseUrl(): string {
  const { apiUrl } = readGatewayRecord();
  return nonEmptyText(apiUrl) ? apiUrl : appInfo.chatBaseUrl;
}

export const API_BASE_URL: string = readApiBaseUrl();
export const SERVER_WS_URL: string = API_BASE_URL.replace(/^http/, 'ws') + '/ws';
export const GATEWAY_WS_URL = 'ws://127.0.0.1:18789';

// The gateway token of this run once known (from openclaw.json at start, a save, or a read of the
// credential store), so that the store is asked only when the token is needed and not yet known:
// a locked keyring then asks the user to unlock it.
let knownToken: string | null = null;

// The token of openclaw.json, which the gateway checks, is the token of this run. The credential
// store is not written for it: it keeps a token the user saved, for a gateway whose openclaw.json
// names none.
export function adoptConfigGatewayToken(token: string): void {
  knownToken = token;
}

// Back to a new run's state: the next read asks the store (each test case starts so).
export function forgetGatewayToken(): void {
  knownToken = null;
}

// Files the gateway token in the credential store ("" removes it) and drops any plain copy from
// the record. Rejects with the native error text when the store can't be used; the token is then
// kept nowhere.
export async function setGatewayToken(token: string): Promise<void> {
  await invokeForPage('set_gateway_token_secret', { token });
  knownToken = token;
  try {
    const record = readRecord();
    if ('gwToken' in record) writeGatewayRecord(withoutToken(record));
  } catch {
    // a record that can't be read holds no token we could drop
  }
}

// A token an older version left in the record moves to the credential store once. Answers the
// plain token when it could not be moved, so that it keeps working until the store is back.
async function moveRecordToken(): Promise<string | null> {
  let record: GatewayRecord;
  try {
    record = readRecord();
  } catch {
    return null;
  }
  if (!('gwToken' in record)) return null;
  const token = record.gwToken;
  if (!nonEmptyText(token)) {
    writeGatewayRecord(withoutToken(record));
    return null;
  }
  try {
    await setGatewayToken(token);
    console.log('[Config] Moved the gateway token into the credential store');
    return null;
  } catch (error) {
    console.warn('[Config] Could not move the gateway token into the credential store:', error);
    return token;
  }
}

// The local gateway token, "" when there is none or it can't be read.
export async function getGatewayToken(): Promise<string> {
  if (knownToken !== null) return knownToken;
  const unmoved = await moveRecordToken();
  if (unmoved !== null) return unmoved;
  try {
    const token = await invokeForPage<string | null>('get_gateway_token_secret');
    if (typeof token !== 'string' || token === '') return '';
    knownToken = token;
    return token;
  } catch (error) {
    console.warn('[Config] Could not read the gateway token:', error);
    return '';
  }
}

// Mirrors the record, token excepted, under the settings key "gateway". Does not wait; every
// failure is ignored.
export function saveGatewayConfigToFile(): void {
  let value: Record<string, unknown>;
  try {
    value = withoutToken(readRecord());
  } catch {
    return;
  }
  invokeForPage('write_pelmar_config', { key: SETTINGS_KEY, value }).catch(() => {});
}

// Brings apiUrl and the gateway token back from the settings key "gateway" (the token into the
// credential store; a plain token in the file is removed from it once stored). Every failure is
// ignored.
export async function restoreGatewayConfigFromFile(): Promise<void> {
  try {
    const saved = await invokeForPage<unknown>('read_pelmar_config', { key: SETTINGS_KEY });
    if (!isPlainObject(saved)) return;
    const { apiUrl, gwToken } = saved;
    if (!nonEmptyText(apiUrl) && !nonEmptyText(gwToken)) return;
    const record = readRecord();
    if (nonEmptyText(apiUrl)) record.apiUrl = apiUrl;
    if (nonEmptyText(gwToken)) {
      let stored = false;
      try {
        await setGatewayToken(gwToken);
        delete record.gwToken;
        stored = true;
      } catch (error) {
        console.warn('[Config] Could not move the saved gateway token into the credential store:', error);
      }
      // Once stored, the settings file keeps no plain copy.
      if (stored) await invokeForPage('write_pelmar_config', { key: SETTINGS_KEY, value: withoutToken(saved) }).catch(() => {});
    }
    writeGatewayRecord(record);
    console.log('[Config] Restored gateway config from file');
  } catch {
    // nothing to restore
  }
}
