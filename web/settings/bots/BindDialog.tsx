// "绑定 OpenClaw Agent": the local gateway's agents; for one without a bot, create the bot from the
// agent's IDENTITY.md and bind the two.
import { useCallback, useEffect, useReducer, useRef, useState } from 'react';
import { RefreshCw } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { useBusy } from '../../core/busy';
import { getMachineHash } from '../../core/identity';
import { invoke, invokeIn } from '../../core/native';
import { TemplateAvatarGrid } from './TemplateAvatarGrid';
import { agentAccountOf, displayLocalAvatar, extractIdentityName, stripAgentPrefix } from './botRules';
import { uploadChosenAvatar } from '../avatarUpload';
import { currentScope, isSessionEnded, Scope, useOpeningScope } from '../../core/session';
import { PictureFileInput } from '../PictureFileInput';
import { apiClient } from '../../core/api';
import type { AgentBotBindings, AgentInfo, BoundBot, UserBot } from './types';
import { claimAgent } from './botActions';
import { failureText } from '../../core/failure';
import { initialOf } from '../picture';
import { absoluteUrl, avatarPath } from '../../core/absoluteUrl';
import './bots.css';

export interface BindDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onSuccess: (bot: UserBot, agentAccount: string) => void;
  userId: string;
  botBindings: AgentBotBindings;
  machineHash?: string;
  deviceName?: string;
}

export interface AgentRow {
  id: string;
  agentAccount: string;
  name: string;
  identityName?: string;
  identityEmoji?: string;
  binding?: BoundBot;
  // This machine recorded the agent as bound to another account's bot: it is not offered.
  boundElsewhere?: boolean;
}

export const IDENTITY_TIMEOUT_MS = 5000;
export const BOUND_ELSEWHERE_TEXT = '已绑定其他账号';

// What the user is told when the agents cannot be listed.
export function agentListError(error: unknown): string {
  const text = failureText(error, '未知错误');
  if (text.includes('openclaw') && (text.includes('not found') || text.includes('No such file'))) {
    return '未检测到 OpenClaw。请先安装 OpenClaw，再创建澜贝机器人。';
  }
  if (text.includes('openclaw agents list')) return '执行 openclaw agents list 失败，请确认 OpenClaw 已安装并正常运行。';
  return `获取 agent 列表失败：${text}`;
}

function fallbackName(row: AgentRow): string {
  return row.identityName || row.name || '未命名';
}

interface Form {
  avatarUrl: string;
  botName: string;
  soulSetting: string;
}

const EMPTY_FORM: Form = { avatarUrl: '', botName: '', soulSetting: '' };

// The binding view of one agent: the bot's form, the name being edited, the identity loading,
// and the avatar picker with its choice.
interface BindView {
  selected: AgentRow | null;
  form: Form;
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

type BindViewAction = { type: 'set'; patch: Partial<BindView> } | { type: 'form'; patch: Partial<Form> };

function bindViewReducer(view: BindView, action: BindViewAction): BindView {
  return action.type === 'set' ? { ...view, ...action.patch } : { ...view, form: { ...view.form, ...action.patch } };
}

const NO_VIEW = Scope.ended('closed binding view');

export function BindDialog({ isOpen, onClose, onSuccess, userId, botBindings, machineHash, deviceName }: BindDialogProps) {
  const [rows, setRows] = useState<AgentRow[]>([]);
  const [loading, setLoading] = useState(false);
  const [listError, setListError] = useState('');
  const [viewState, dispatchView] = useReducer(bindViewReducer, CLOSED_VIEW);
  const { selected, form, editing, editedName, identityLoading, bindError, avatarOpen, avatarChoice, avatarError } = viewState;
  const setView = (patch: Partial<BindView>) => dispatchView({ type: 'set', patch });
  const editForm = (patch: Partial<Form>) => dispatchView({ type: 'form', patch });
  // The bot an earlier press made for an agent whose binding then failed: the next press binds it.
  const madeBot = useRef<{ agentAccount: string; bot: UserBot } | null>(null);
  // That bot goes again once the user turns to another agent or the dialog closes.
  const dropMadeBot = () => {
    const made = madeBot.current;
    madeBot.current = null;
    if (made) void apiClient.deleteBot(made.bot.bot_id).catch((e) => console.error('Failed to delete bot:', e));
  };
  const fileRef = useRef<HTMLInputElement>(null);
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
      const agents = await invoke<AgentInfo[]>('list_agents', { account: userId });
      setRows(
        (agents ?? []).map((agent) => {
          const agentAccount = agentAccountOf(agent.id);
          return {
            id: agent.id,
            agentAccount,
            name: agent.name,
            identityName: agent.identityName,
            identityEmoji: agent.identityEmoji,
            binding: bindingsRef.current[agentAccount],
            boundElsewhere: agent.boundElsewhere === true,
          };
        }),
      );
    } catch (error) {
      console.error('Failed to load agents from Gateway:', error);
      setListError(agentListError(error));
    }
    setLoading(false);
  }, [userId]);

  const viewOpen = selected !== null;
  useEffect(() => {
    if (isOpen && !viewOpen) void loadRows();
  }, [isOpen, viewOpen, loadRows]);

  useEffect(() => {
    if (!isOpen) dropMadeBot();
  }, [isOpen]);
  useEffect(() => () => dropMadeBot(), []);

  if (!isOpen) return null;

  const closeView = () => {
    dropMadeBot();
    viewScope.current.end();
    setView({ selected: null, form: EMPTY_FORM, editing: false, editedName: '', bindError: '', avatarChoice: '', avatarOpen: false, identityLoading: false });
  };

  const openView = (row: AgentRow) => {
    if (madeBot.current?.agentAccount !== row.agentAccount) dropMadeBot();
    viewScope.current.end();
    const view = opening().child('agent binding view');
    viewScope.current = view;
    setView({ selected: row, form: EMPTY_FORM, bindError: '', editing: false, editedName: '', identityLoading: true });
    // Read in this view: once it closed or gave way to another, neither answer nor time-out acts.
    let settled = false;
    const identityLoaded = () => {
      settled = true;
      setView({ identityLoading: false });
    };
    const stopTimer = view.setTimeout(
      'agent identity time-out',
      () => {
        if (settled) return;
        console.warn('[BindDialog] load identity timeout, using fallback');
        editForm({ botName: fallbackName(row) });
        identityLoaded();
      },
      IDENTITY_TIMEOUT_MS,
    );
    invokeIn<string>(view, 'read_openclaw_agent_file', { agentId: stripAgentPrefix(row.id), fileType: 'identity' }).then(
      (text) => {
        stopTimer();
        const identity = typeof text === 'string' ? text : '';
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

  const currentName = (editing ? editedName : form.botName).trim();

  const bind = async () => {
    const name = currentName;
    if (!name || !userId || !selected) return;
    // Every step is the signed-in user's, also the ones after waiting for this machine's hash.
    const api = apiClient.in(currentScope());
    if (editing) {
      editForm({ botName: name });
      setView({ editing: false });
    }
    setView({ bindError: '' });
    try {
      // The agent is recorded as this account's first: another account's agent is refused here.
      await claimAgent(stripAgentPrefix(selected.id), userId, madeBot.current?.bot.bot_id ?? '');
      const hash = machineHash || (await getMachineHash());
      const path = avatarPath(form.avatarUrl);
      const soul = form.soulSetting.trim();
      const earlier = madeBot.current?.agentAccount === selected.agentAccount ? madeBot.current.bot : null;
      // A bot kept from a failed binding takes the name and avatar given now.
      const bot = earlier
        ? { ...earlier, ...(await api.updateBot(earlier.bot_id, { name, ...(path ? { avatar_url: path } : {}) })) }
        : (await api.createBot({
          user_id: userId,
          name,
          ...(path ? { avatar_url: path } : {}),
          ...(soul ? { soul } : {}),
          ...(hash ? { machine_hash: hash } : {}),
          ...(deviceName ? { device_name: deviceName } : {}),
        }));
      madeBot.current = { agentAccount: selected.agentAccount, bot };
      await api.bindOpenClawAgent({
        agent_id: selected.agentAccount,
        bot_id: bot.bot_id,
        uid: userId,
        machine_hash: hash ?? '',
        device_name: deviceName ?? '',
      });
      const binding: BoundBot = { bot_id: bot.bot_id, bot_name: bot.name ?? name, bot_avatar: bot.avatar_url || bot.avatar };
      setRows((list) => list.map((r) => (r.agentAccount === selected.agentAccount ? { ...r, binding } : r)));
      madeBot.current = null;
      onSuccess(bot, selected.agentAccount);
      closeView();
    } catch (error) {
      console.error('Failed to bind agent:', error);
      setView({ bindError: failureText(error, '绑定失败，请重试') });
    }
  };

  const boundCount = rows.filter((r) => r.binding || r.boundElsewhere).length;

  // Three faces in one dialog: the agent list, an agent's binding view, and its avatar picker.
  let face;
  if (avatarOpen && selected) {
    const closeAvatar = () => setView({ avatarOpen: false });
    face = {
      title: '设置头像',
      onClose: closeAvatar,
      body: (
        <div className="bots-face" data-testid="bind-avatar-dialog">
          <TemplateAvatarGrid selectedUrl={avatarChoice} onSelect={(avatarChoice) => setView({ avatarChoice })} />
          {avatarError && <div className="bots-error">{avatarError}</div>}
          <PictureFileInput
            inputRef={fileRef}
            testId="bind-avatar-file"
            onFile={(file) =>
              uploading.press(() => uploadChosenAvatar(file, (avatarChoice) => setView({ avatarChoice }), (avatarError) => setView({ avatarError }), viewScope.current))
            }
          />
        </div>
      ),
      footer: (
        <>
          <BusyButton className="ui-button ui-grow" busy={uploading} showFailure={false} onPress={() => fileRef.current?.click()}>
            上传图片
          </BusyButton>
          <button type="button" className="ui-button" onClick={closeAvatar}>
            取消
          </button>
          <button
            type="button"
            className="ui-button ui-button-primary"
            onClick={() => {
              editForm({ avatarUrl: avatarChoice });
              closeAvatar();
            }}
          >
            确定
          </button>
        </>
      ),
    };
  } else if (selected) {
    const shownAvatar = displayLocalAvatar(form.avatarUrl);
    face = {
      title: '绑定机器人',
      onClose: closeView,
      body: (
        <div className="bots-face" data-testid="bind-view">
          <div className="bots-agent-card">
            <span className="bots-avatar bots-avatar-small">{selected.identityEmoji || '🤖'}</span>
            <span>
              <span className="bots-muted">正在为 agent 创建机器人</span>
              <span className="bots-agent-name">{selected.name}</span>
              <code>{selected.agentAccount}</code>
            </span>
          </div>
          <button
            type="button"
            className="bots-avatar bots-avatar-large"
            data-testid="bind-avatar"
            onClick={() => {
              setView({ avatarChoice: form.avatarUrl });
              setView({ avatarOpen: true });
            }}
          >
            {shownAvatar ? <img src={shownAvatar} alt="" /> : <span className="bots-avatar-placeholder" />}
            <span className="bots-caption">点击设置头像</span>
          </button>
          <div className="bots-field">
            <span>
              机器人名称 <span className="bots-muted">(来自 IDENTITY.md)</span>
            </span>
            {identityLoading ? (
              <span className="bots-muted">加载中...</span>
            ) : editing ? (
              <span className="bots-inline">
                <input className="bots-input" data-testid="bind-name-input" autoFocus value={editedName} onChange={(e) => setView({ editedName: e.target.value })} />
                <button
                  type="button"
                  className="bots-button"
                  onClick={() => {
                    editForm({ botName: editedName });
                    setView({ editing: false });
                  }}
                >
                  完成
                </button>
                <button
                  type="button"
                  className="bots-button"
                  onClick={() => {
                    setView({ editedName: form.botName });
                    setView({ editing: false });
                  }}
                >
                  取消
                </button>
              </span>
            ) : (
              <button
                type="button"
                className="bots-name-box"
                data-testid="bind-name"
                title="点击修改名称"
                onClick={() => {
                  setView({ editedName: form.botName });
                  setView({ editing: true });
                }}
              >
                {form.botName || '未设置'}
              </button>
            )}
          </div>
          {bindError && <div className="bots-error">{bindError}</div>}
        </div>
      ),
      footer: (
        <>
          <button type="button" className="ui-button" onClick={closeView}>
            取消
          </button>
          <BusyButton className="ui-button ui-button-primary" disabled={!currentName} busyText="绑定中..." spinner={false} onPress={bind}>
            绑定
          </BusyButton>
        </>
      ),
    };
  } else {
    face = {
      title: (
        <>
          绑定 OpenClaw Agent
          {!loading && <span className="bots-muted" data-testid="bind-count">{` ${boundCount}/${rows.length} 已绑定`}</span>}
          <BusyButton className="bots-icon-button" title="刷新列表" spinner={false} showFailure={false} disabled={loading} onPress={loadRows}>
            <RefreshCw size={16} className={loading ? 'ui-spin' : undefined} />
          </BusyButton>
        </>
      ),
      onClose,
      body: (
        <div className="bots-face" data-testid="bind-list">
          <p className="bots-muted">以下为本机 OpenClaw Gateway 上的 Agent 列表。 已绑定的 Agent 将自动关联澜贝机器人在线状态。</p>
          {listError && (
            <div className="bots-error">
              {listError}
              <BusyButton className="bots-button" showFailure={false} onPress={loadRows}>
                重试
              </BusyButton>
            </div>
          )}
          <div className="bots-agent-list">
            {loading ? (
              <div className="bots-muted">正在从 Gateway 获取 Agent 列表...</div>
            ) : rows.length === 0 ? (
              <div className="bots-empty">
                <div>暂无可用的 Agent</div>
                <div className="bots-muted">请先在 OpenClaw 中创建 Agent，或检查 Gateway 是否正在运行</div>
              </div>
            ) : (
              rows.map((row) => (
                <div key={row.agentAccount} className="bots-agent-row" data-testid="agent-row">
                  <span className="bots-avatar bots-avatar-small">{row.identityEmoji || initialOf(row.name, 'A')}</span>
                  <span className="bots-agent-text">
                    <span>{row.identityName || row.name}</span>
                    <code className="bots-muted">{row.id}</code>
                  </span>
                  {row.binding ? (
                    <span className="bots-agent-bound">
                      <span className="bots-online"> 已绑定</span>
                      <span className="bots-avatar bots-avatar-small">
                        {row.binding.bot_avatar ? <img src={absoluteUrl(row.binding.bot_avatar)} alt="" /> : initialOf(row.binding.bot_name, 'B')}
                      </span>
                      <span>{row.binding.bot_name}</span>
                    </span>
                  ) : row.boundElsewhere ? (
                    <span className="bots-agent-bound bots-muted" data-testid="agent-bound-elsewhere">
                      {BOUND_ELSEWHERE_TEXT}
                    </span>
                  ) : (
                    <button type="button" className="bots-button bots-button-primary" onClick={() => openView(row)}>
                      点击绑定
                    </button>
                  )}
                </div>
              ))
            )}
          </div>
        </div>
      ),
      footer: (
        <button type="button" className="ui-button" onClick={onClose}>
          关闭
        </button>
      ),
    };
  }

  return (
    <Modal isOpen onClose={face.onClose} title={face.title} width={440} layer={Z_ORDER.dialog} testId="bind-dialog" footer={face.footer}>
      {face.body}
    </Modal>
  );
}
