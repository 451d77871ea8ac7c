// This machine as the chat service knows it: its hash, its name and its system. The native
// commands answer on the desktop; the web view's own information stands in where they fail.
import { invokeForPage, type CommandName } from '../native';
import { safeLocalStorage } from '../store/safeLocalStorage';

const MACHINE_HASH_KEY = 'machine_hash';

let machineHash: Promise<string> | null = null;
let deviceName: Promise<string> | null = null;

async function ask(cmd: CommandName): Promise<string> {
  try {
    const value = await invokeForPage<unknown>(cmd);
    return typeof value === 'string' ? value : '';
  } catch {
    return '';
  }
}

function base64(text: string): string {
  let binary = '';
  for (const byte of new TextEncoder().encode(text)) binary += String.fromCharCode(byte);
  return btoa(binary);
}

function browserMachineHash(): string {
  const source = [
    navigator.platform,
    navigator.hardwareConcurrency,
    `${window.screen.width}x${window.screen.height}`,
    navigator.language,
  ].join('|');
  return `browser-${base64(source).slice(0, 16)}`;
}

async function resolveMachineHash(): Promise<string> {
  const native = await ask('get_machine_hash');
  if (native) {
    safeLocalStorage.setItem(MACHINE_HASH_KEY, native);
    return native;
  }
  const stored = safeLocalStorage.getItem(MACHINE_HASH_KEY);
  if (typeof stored === 'string' && stored !== '' && !stored.startsWith('machine_')) return stored;
  const fallback = browserMachineHash();
  safeLocalStorage.setItem(MACHINE_HASH_KEY, fallback);
  console.log('[deviceId] browser fallback machineHash:', fallback);
  return fallback;
}

// Asked of the native side once per page.
export function getMachineHash(): Promise<string> {
  machineHash ??= resolveMachineHash();
  return machineHash;
}

function deviceNameFromUserAgent(ua: string): string {
  if (ua.includes('Windows')) return 'Windows PC';
  if (ua.includes('Mac')) return 'Mac';
  if (ua.includes('Linux')) return 'Linux PC';
  if (ua.includes('Android')) return 'Android Device';
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'iOS Device';
  return 'Unknown Device';
}

async function resolveDeviceName(): Promise<string> {
  const native = await ask('get_device_name');
  if (native && native !== 'Unknown Device') return native;
  return deviceNameFromUserAgent(navigator.userAgent);
}

export function getDeviceName(): Promise<string> {
  deviceName ??= resolveDeviceName();
  return deviceName;
}

export async function getOS(): Promise<string> {
  const native = await ask('get_os_name');
  if (native) return native;
  const platform = navigator.platform ?? '';
  if (platform.includes('Win')) return 'Windows';
  if (platform.includes('Mac')) return 'macOS';
  if (platform.includes('Linux')) return 'Linux';
  if (platform.includes('Android')) return 'Android';
  if (platform.includes('iPhone') || platform.includes('iPad')) return 'iOS';
  const ua = navigator.userAgent;
  if (ua.includes('Windows')) return 'Windows';
  if (ua.includes('Mac') && !ua.includes('iPhone')) return 'macOS';
  if (ua.includes('Linux') && !ua.includes('Android')) return 'Linux';
  if (ua.includes('Android')) return 'Android';
  if (ua.includes('iPhone') || ua.includes('iPad')) return 'iOS';
  return 'Unknown';
}
