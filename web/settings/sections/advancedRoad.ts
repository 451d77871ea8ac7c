// The advanced page's calls to this machine: the model and search summaries, the gateway token
// as stored and as found in the gateway's home, the search keys and the gateway settings saved.
import { invokeIn } from '../../core/native';
import type { Scope } from '../../core/session';
import { getGatewayToken, saveGatewayConfigToFile, setGatewayToken, writeGatewayRecord, type GatewayRecord } from '../../core/service/config';
import { failureText } from '../../core/failure';
import type { ProviderSummary, SearchSummary } from './advancedState';

export async function readProvider(scope: Scope): Promise<ProviderSummary> {
  try {
    return (await invokeIn<ProviderSummary>(scope, 'get_ai_provider_config')) ?? { configured: false };
  } catch {
    return { configured: false };
  }
}

export async function readSearch(scope: Scope): Promise<SearchSummary> {
  try {
    return (await invokeIn<SearchSummary>(scope, 'get_web_search_config')) ?? { configured: false };
  } catch {
    return { configured: false };
  }
}

// The token in the credential store, and what the native side answered for the gateway's home
// (null when it could not be asked).
export function readGatewayTokens(scope: Scope): Promise<[string, string | null]> {
  return scope.settle('gateway token', () => Promise.all([getGatewayToken(), invokeIn<string>(scope, 'get_openclaw_token').catch(() => null)]));
}

// Saves the keys (an empty one as none) and answers the summary then reported.
export async function saveSearchKeys(scope: Scope, minimaxKey: string, tavilyKey: string): Promise<SearchSummary> {
  await invokeIn(scope, 'configure_web_search', { minimaxKey: minimaxKey.trim() || null, tavilyKey: tavilyKey.trim() || null });
  return readSearch(scope);
}

// The addresses and the timeout go into the record; the token to the credential store, never into
// the record or the settings file, then the settings file. Answers why the token could not be
// stored (the settings file is then not written), or null.
export async function saveGatewaySettings(record: GatewayRecord, token: string): Promise<string | null> {
  writeGatewayRecord(record);
  try {
    await setGatewayToken(token);
  } catch (error) {
    return failureText(error, String(error));
  }
  saveGatewayConfigToFile();
  return null;
}
