// The AI wizard's calls to the native side: whether the gateway has a provider already, the test
// of a key against its provider, and saving the provider with the key that passed.
import { invoke, isNative, openUrl } from '../core/native';
import { isDetectedGatewayToken } from '../core/gateway/gatewayToken';

export interface ProviderChoice {
  provider: string;
  apiKey: string; // trimmed
  baseUrl?: string;
}

function args(choice: ProviderChoice): Record<string, string> {
  const list: Record<string, string> = { provider: choice.provider, apiKey: choice.apiKey };
  if (choice.baseUrl) list.baseUrl = choice.baseUrl;
  return list;
}

// A gateway with a token and a configured provider needs no wizard; a failure counts as none.
export async function providerConfigured(): Promise<boolean> {
  try {
    const token = await invoke<string>('get_openclaw_token');
    return isDetectedGatewayToken(token) && (await invoke<boolean>('has_ai_provider')) === true;
  } catch {
    return false;
  }
}

export async function testProvider(choice: ProviderChoice): Promise<void> {
  const answer = await invoke<string>('test_ai_connection', args(choice));
  console.log('[AI Wizard] Test result:', answer);
}

export async function saveProvider(choice: ProviderChoice): Promise<void> {
  await invoke('configure_ai_provider', args(choice));
  console.log('[AI Wizard] Configuration saved');
}

export function openKeyPage(url: string): void {
  if (isNative()) {
    openUrl(url).catch((error) => console.warn('[AI Wizard] Could not open', url, error));
  } else {
    window.open(url, '_blank', 'noopener');
  }
}
