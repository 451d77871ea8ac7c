// The advanced settings page's state in one reducer: the gateway fields, the model and search
// summaries the native side reports, the search keys being edited and the experiments.
import { API_BASE_URL, SERVER_WS_URL, type GatewayRecord } from '../../core/service/config';

export const DEFAULT_TIMEOUT = 30000;

export interface ProviderSummary {
  configured: boolean;
  provider?: string;
  model?: string;
  apiKeyMasked?: string;
}

export interface SearchSummary {
  configured: boolean;
  minimaxKeyConfigured?: boolean;
  minimaxKeyMasked?: string;
  tavilyKeyConfigured?: boolean;
  tavilyKeyMasked?: string;
}

export interface AdvancedState {
  apiUrl: string;
  wsUrl: string;
  gwToken: string;
  showToken: boolean;
  // What the native side answered for the token in the gateway's home.
  detected: string;
  timeout: number;
  provider: ProviderSummary;
  search: SearchSummary;
  minimaxKey: string;
  tavilyKey: string;
  editMinimax: boolean;
  editTavily: boolean;
  wizardOpen: boolean;
  experiments: boolean[];
}

// The values that are simply set.
export type AdvancedFields = Partial<Pick<AdvancedState, 'apiUrl' | 'wsUrl' | 'gwToken' | 'timeout' | 'minimaxKey' | 'tavilyKey' | 'detected' | 'provider' | 'search'>>;

export type AdvancedAction =
  | { type: 'record'; record: GatewayRecord }
  | { type: 'set'; fields: AdvancedFields }
  | { type: 'toggleToken' }
  | { type: 'editKey'; key: 'minimax' | 'tavily' }
  | { type: 'endKeyEdits' }
  | { type: 'wizard'; open: boolean }
  | { type: 'experiment'; index: number; on: boolean };

export const INITIAL_ADVANCED: AdvancedState = {
  apiUrl: API_BASE_URL,
  wsUrl: SERVER_WS_URL,
  gwToken: '',
  showToken: false,
  detected: '',
  timeout: DEFAULT_TIMEOUT,
  provider: { configured: false },
  search: { configured: false },
  minimaxKey: '',
  tavilyKey: '',
  editMinimax: false,
  editTavily: false,
  wizardOpen: false,
  experiments: [false, false, false],
};

export function advancedReducer(state: AdvancedState, action: AdvancedAction): AdvancedState {
  switch (action.type) {
    case 'record': {
      // The stored gateway settings over the built-in ones; a timeout of 0 counts as none.
      const { apiUrl, wsUrl, timeout } = action.record;
      return {
        ...state,
        ...(apiUrl ? { apiUrl } : {}),
        ...(wsUrl ? { wsUrl } : {}),
        ...(typeof timeout === 'number' && timeout !== 0 ? { timeout } : {}),
      };
    }
    case 'set':
      return { ...state, ...action.fields };
    case 'toggleToken':
      return { ...state, showToken: !state.showToken };
    case 'editKey':
      return action.key === 'minimax' ? { ...state, editMinimax: true } : { ...state, editTavily: true };
    case 'endKeyEdits':
      return { ...state, editMinimax: false, editTavily: false, minimaxKey: '', tavilyKey: '' };
    case 'wizard':
      return { ...state, wizardOpen: action.open };
    case 'experiment':
      return { ...state, experiments: state.experiments.map((value, i) => (i === action.index ? action.on : value)) };
  }
}
