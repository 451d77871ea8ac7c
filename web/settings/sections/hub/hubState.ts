// The hub page's state in one reducer: the connected accounts of both kinds, the user's bots on
// this machine, the two add forms and the copied value.
import type { MpAccount, MpCreation, WecomAccount } from '../../bots/types';
import type { UserBot } from '../../bots/types';
import type { ConnectionStatus } from '../hubRules';

export const EMPTY_WECOM = { accountId: '', name: '', botId: '', secret: '', bot: '' };
export const EMPTY_MP = { name: '', appid: '', appSecret: '', token: '', aesKey: '', bot: '' };

export type WecomFields = typeof EMPTY_WECOM;
export type MpFields = typeof EMPTY_MP;

export interface HubState {
  loading: boolean;
  accounts: WecomAccount[];
  myBots: UserBot[];
  deviceLabels: Record<string, string>;
  statuses: Record<string, ConnectionStatus>;
  wecom: { open: boolean; fields: WecomFields; saving: boolean };
  mpAccounts: MpAccount[];
  mp: { open: boolean; fields: MpFields; saving: boolean };
  created: MpCreation | null;
  copied: string | null;
}

export type HubForm = 'wecom' | 'mp';

export type HubAction =
  | { type: 'loading' }
  | { type: 'loaded' }
  | { type: 'bots'; accounts: WecomAccount[]; myBots: UserBot[]; deviceLabels: Record<string, string> }
  | { type: 'statuses'; statuses: Record<string, ConnectionStatus> }
  | { type: 'accounts'; accounts: WecomAccount[] }
  | { type: 'mpAccounts'; mpAccounts: MpAccount[] }
  | { type: 'mpRemoved'; slug: string }
  | { type: 'open'; form: HubForm }
  | { type: 'close'; form: HubForm }
  | { type: 'editWecom'; fields: Partial<WecomFields> }
  | { type: 'editMp'; fields: Partial<MpFields> }
  | { type: 'saving'; form: HubForm; saving: boolean }
  | { type: 'created'; created: MpCreation | null }
  | { type: 'copied'; key: string }
  | { type: 'copyShown'; key: string };

export const INITIAL_HUB: HubState = {
  loading: true,
  accounts: [],
  myBots: [],
  deviceLabels: {},
  statuses: {},
  wecom: { open: false, fields: EMPTY_WECOM, saving: false },
  mpAccounts: [],
  mp: { open: false, fields: EMPTY_MP, saving: false },
  created: null,
  copied: null,
};

export function hubReducer(state: HubState, action: HubAction): HubState {
  switch (action.type) {
    case 'loading':
      return { ...state, loading: true };
    case 'loaded':
      return { ...state, loading: false };
    case 'bots':
      return { ...state, accounts: action.accounts, myBots: action.myBots, deviceLabels: action.deviceLabels };
    case 'statuses':
      return { ...state, statuses: action.statuses };
    case 'accounts':
      return { ...state, accounts: action.accounts };
    case 'mpAccounts':
      return { ...state, mpAccounts: action.mpAccounts };
    case 'mpRemoved':
      return { ...state, mpAccounts: state.mpAccounts.filter((a) => a.slug !== action.slug) };
    case 'open':
      return { ...state, [action.form]: { ...state[action.form], open: true } };
    case 'close':
      // A closed form starts empty the next time.
      return action.form === 'wecom'
        ? { ...state, wecom: { ...state.wecom, open: false, fields: EMPTY_WECOM } }
        : { ...state, mp: { ...state.mp, open: false, fields: EMPTY_MP } };
    case 'editWecom':
      return { ...state, wecom: { ...state.wecom, fields: { ...state.wecom.fields, ...action.fields } } };
    case 'editMp':
      return { ...state, mp: { ...state.mp, fields: { ...state.mp.fields, ...action.fields } } };
    case 'saving':
      return { ...state, [action.form]: { ...state[action.form], saving: action.saving } };
    case 'created':
      return { ...state, created: action.created };
    case 'copied':
      return { ...state, copied: action.key };
    case 'copyShown':
      return state.copied === action.key ? { ...state, copied: null } : state;
  }
}
