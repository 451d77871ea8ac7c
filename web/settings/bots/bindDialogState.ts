// The agent binding dialog's state: the agent list, the binding view of one agent (the bot's form,
// the name being edited, the identity loading, the avatar picker with its choice) and the bot a
// failed binding left.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { useBusy, type Busy } from '../../core/busy';
import { failureText } from '../../core/failure';
import { isSessionEnded, Scope, useOpeningScope } from '../../core/session';
import { extractIdentityName } from './botRules';
import { agentListError, bindAgentBot, deleteMadeBot, listAgentRows, readAgentIdentity, type AgentRow, type MadeBot } from './bindAgentRoad';
import type { AgentBotBindings, UserBot } from './types';

export const IDENTITY_TIMEOUT_MS = 5000;

export interface BindDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: (bot: UserBot, agentAccount: string) => void;
  userId: string;
  botBindings: AgentBotBindings;
  machineHash?: string;
  deviceName?: string;
}

export interface BotForm {
  avatarUrl: string;
  botName: string;
  soulSetting: string;
}

const EMPTY_FORM: BotForm = { avatarUrl: '', botName: '', soulSetting: '' };

export interface BindView {
  selected: AgentRow | null;
  form: BotForm;
  editing: boolean;
  editedName: string;
  identityLoading: boolean;
  bindError: string;
  avatarOpen: boolean;
  avatarChoice: string;
  avatarError: string;
}

const CLOSED_VIEW: BindView = {
  selected: null,
  form: EMPTY_FORM,
  editing: false,
  editedName: '',
  identityLoading: false,
  bindError: '',
  avatarOpen: false,
  avatarChoice: '',
  avatarError: '',
};

type BindViewAction = { type: 'set'; patch: Partial<BindView> } | { type: 'form'; patch: Partial<BotForm> };

function bindViewReducer(view: BindView, action: BindViewAction): BindView {
  return action.type === 'set' ? { ...view, ...action.patch } : { ...view, form: { ...view.form, ...action.patch } };
}

function fallbackName(row: AgentRow): string {
  return row.identityName || row.name || '未命名';
}

const NO_VIEW = Scope.ended('closed binding view');

export interface BindDialogState {
  rows: AgentRow[];
  loading: boolean;
  listError: string;
  boundCount: number;
  view: BindView;
  // The name a press of 绑定 binds with, trimmed: the one being edited, else the form's.
  currentName: string;
  uploading: Busy;
  // The scope of the binding view shown now.
  viewScope: () => Scope;
  setView: (patch: Partial<BindView>) => void;
  editForm: (patch: Partial<BotForm>) => void;
  loadRows: () => Promise<void>;
  openView: (row: AgentRow) => void;
  closeView: () => void;
  bind: () => Promise<void>;
}

export function useBindDialog({ isOpen, onSuccess, userId, botBindings, machineHash, deviceName }: BindDialogProps): BindDialogState {
  const [rows, setRows] = useState<AgentRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [view, dispatchView] = useReducer(bindViewReducer, CLOSED_VIEW);
  const setView = (patch: Partial<BindView>) => dispatchView({ type: 'set', patch });
  const editForm = (patch: Partial<BotForm>) => dispatchView({ type: 'form', patch });
  const madeBot = useRef<MadeBot | null>(null);
  // That bot goes again once the user turns to another agent or the dialog closes.
  const dropMadeBot = () => {
    const made = madeBot.current;
    madeBot.current = null;
    if (made) deleteMadeBot(made);
  };
  const uploading = useBusy();
  const bindingsRef = useRef(botBindings);
  bindingsRef.current = botBindings;
  // One scope per binding view, inside the dialog's opening: an earlier view's answers are dropped.
  const opening = useOpeningScope(isOpen, 'agent binding dialog');
  const viewScope = useRef<Scope>(NO_VIEW);

  const loadRows = useCallback(async () => {
    setLoading(true);
    setListError('');
    try {
      setRows(await listAgentRows(userId, () => bindingsRef.current));
    } catch (error) {
      console.error('Failed to load agents from Gateway:', error);
      setListError(agentListError(error));
    }
    setLoading(false);
  }, [userId]);

  const viewOpen = view.selected !== null;
  useEffect(() => {
    if (isOpen && !viewOpen) void loadRows();
  }, [isOpen, viewOpen, loadRows]);

  useEffect(() => {
    if (!isOpen) dropMadeBot();
  }, [isOpen]);
  useEffect(() => () => dropMadeBot(), []);

  const closeView = () => {
    dropMadeBot();
    viewScope.current.end();
    setView({ selected: null, form: EMPTY_FORM, editing: false, editedName: '', bindError: '', avatarChoice: '', avatarOpen: false, identityLoading: false });
  };

  const openView = (row: AgentRow) => {
    if (madeBot.current?.agentAccount !== row.agentAccount) dropMadeBot();
    viewScope.current.end();
    const scope = opening().child('agent binding view');
    viewScope.current = scope;
    setView({ selected: row, form: EMPTY_FORM, bindError: '', editing: false, editedName: '', identityLoading: true });
    // Read in this view: once it closed or gave way to another, neither answer nor time-out acts.
    let settled = false;
    const identityLoaded = () => {
      settled = true;
      setView({ identityLoading: false });
    };
    const stopTimer = scope.setTimeout(
      'agent identity time-out',
      () => {
        if (settled) return;
        console.warn('[BindDialog] load identity timeout, using fallback');
        editForm({ botName: fallbackName(row) });
        identityLoaded();
      },
      IDENTITY_TIMEOUT_MS,
    );
    readAgentIdentity(scope, row).then(
      (identity) => {
        stopTimer();
        editForm({ botName: extractIdentityName(identity) || fallbackName(row), soulSetting: identity });
        identityLoaded();
      },
      (error: unknown) => {
        stopTimer();
        if (isSessionEnded(error)) return;
        console.error('Failed to load agent files:', error);
        if (!settled) editForm({ botName: fallbackName(row) });
        identityLoaded();
      },
    );
  };

  const currentName = (view.editing ? view.editedName : view.form.botName).trim();

  const bind = async () => {
    const name = currentName;
    const selected = view.selected;
    if (!name || !userId || !selected) return;
    if (view.editing) {
      editForm({ botName: name });
      setView({ editing: false });
    }
    setView({ bindError: '' });
    try {
      const { bot, binding } = await bindAgentBot({
        userId,
        row: selected,
        name,
        avatarUrl: view.form.avatarUrl,
        soul: view.form.soulSetting,
        machineHash,
        deviceName,
        made: madeBot.current,
        onMade: (made) => {
          madeBot.current = made;
        },
      });
      setRows((list) => list.map((r) => (r.agentAccount === selected.agentAccount ? { ...r, binding } : r)));
      madeBot.current = null;
      onSuccess(bot, selected.agentAccount);
      closeView();
    } catch (error) {
      console.error('Failed to bind agent:', error);
      setView({ bindError: failureText(error, '绑定失败，请重试') });
    }
  };

  return {
    rows,
    loading,
    listError,
    boundCount: rows.filter((r) => r.binding || r.boundElsewhere).length,
    view,
    currentName,
    uploading,
    viewScope: () => viewScope.current,
    setView,
    editForm,
    loadRows,
    openView,
    closeView,
    bind,
  };
}
