// The advanced page's cards: the model, the search keys, the experiments, the gateway settings
// and the resets.
import type { Dispatch } from 'react';
import { Cpu, Eye, EyeOff, FlaskConical, Gauge, Sparkles, Zap } from 'lucide-react';
import { API_BASE_URL, SERVER_WS_URL } from '../../core/service/config';
import { BusyButton } from '../../chat/ui';
import { NO_GATEWAY_TOKEN, isDetectedGatewayToken } from '../../core/gateway/gatewayToken';
import { PROVIDER_SHORT_NAMES } from '../providerPresets';
import { ConfiguredKeyRow } from './ConfiguredKeyRow';
import { ExperimentToggle } from './ExperimentToggle';
import type { AdvancedAction, AdvancedFields, AdvancedState } from './advancedState';
import { factoryReset, quitApp, resetAllSettings } from './resets';

const TOKEN_PLACEHOLDER = '0123456789abcdef0123456789abcde...';
const MINIMAX_PLACEHOLDER = 'sk-cp-...';
const TAVILY_PLACEHOLDER = 'tvly-...';
export const FACTORY_RESET_CONFIRM =
  '再次确认：本机的设置、企业微信账号及其密钥、网页数据、记住的登录和 Gateway token 将被永久删除！（本机的 agent 与 Gateway 目录 ~/.openclaw 会保留）';

interface CardProps {
  state: AdvancedState;
  dispatch: Dispatch<AdvancedAction>;
}

export function ModelCard({ state: { provider }, dispatch }: CardProps) {
  const providerName = provider.provider ? (PROVIDER_SHORT_NAMES[provider.provider] ?? provider.provider) : '';
  return (
    <div className="settings-card" data-testid="model-card">
      <h3 className="settings-subheading">模型配置</h3>
      <div>{provider.configured ? `${providerName} · ${provider.model ?? ''}` : '未配置 AI 模型'}</div>
      <div className="settings-muted">{provider.configured ? `API Key：${provider.apiKeyMasked ?? ''}` : '尚未配置模型，点击下方按钮完成配置'}</div>
      <div className="settings-actions">
        <button type="button" className="settings-button primary" onClick={() => dispatch({ type: 'wizard', open: true })}>
          <Cpu size={16} /> 更换模型 Key
        </button>
      </div>
    </div>
  );
}

export function SearchCard({ state, dispatch, onSave }: CardProps & { onSave: () => Promise<void> }) {
  const { search, minimaxKey, tavilyKey, editMinimax, editTavily } = state;
  const set = (fields: AdvancedFields) => dispatch({ type: 'set', fields });
  const minimaxShown = search.minimaxKeyConfigured === true && !editMinimax;
  const tavilyShown = search.tavilyKeyConfigured === true && !editTavily;
  return (
    <div className="settings-card" data-testid="search-card">
      <h3 className="settings-subheading">搜索配置</h3>
      {minimaxShown ? (
        <ConfiguredKeyRow label="MiniMax Token Plan API Key" masked={search.minimaxKeyMasked ?? ''} onEdit={() => dispatch({ type: 'editKey', key: 'minimax' })} />
      ) : (
        <label className="settings-field">
          <span>MiniMax Token Plan API Key</span>
          <input type="password" className="settings-input" placeholder={MINIMAX_PLACEHOLDER} value={minimaxKey} onChange={(e) => set({ minimaxKey: e.target.value })} />
        </label>
      )}
      {tavilyShown ? (
        <ConfiguredKeyRow label="Tavily Key" masked={search.tavilyKeyMasked ?? ''} onEdit={() => dispatch({ type: 'editKey', key: 'tavily' })} />
      ) : (
        <label className="settings-field">
          <span>Tavily Key</span>
          <input type="password" className="settings-input" placeholder={TAVILY_PLACEHOLDER} value={tavilyKey} onChange={(e) => set({ tavilyKey: e.target.value })} />
        </label>
      )}
      {(!minimaxShown || !tavilyShown) && (
        <div className="settings-actions">
          {(editMinimax || editTavily) && (
            <button type="button" className="settings-button" onClick={() => dispatch({ type: 'endKeyEdits' })}>
              取消修改
            </button>
          )}
          <BusyButton className="settings-button primary" busyText="保存中..." spinner={false} showFailure={false} onPress={onSave}>
            保存
          </BusyButton>
        </div>
      )}
    </div>
  );
}

const EXPERIMENTS = [
  { icon: <FlaskConical size={16} />, label: '新功能体验', desc: '体验最新开发的功能' },
  { icon: <Sparkles size={16} />, label: 'AI增强模式', desc: '启用AI驱动的增强功能' },
  { icon: <Gauge size={16} />, label: '性能模式', desc: '优化性能以提升响应速度' },
];

export function ExperimentsCard({ state, dispatch }: CardProps) {
  return (
    <div className="settings-card">
      <h3 className="settings-subheading">实验功能</h3>
      {EXPERIMENTS.map((row, i) => (
        <ExperimentToggle key={row.label} {...row} checked={state.experiments[i]} onChange={(on) => dispatch({ type: 'experiment', index: i, on })} />
      ))}
    </div>
  );
}

interface GatewayCardProps extends CardProps {
  // The editor of a field the user types in, so a value read late does not overwrite it.
  edit: <K extends keyof AdvancedFields>(field: K) => (value: AdvancedFields[K]) => void;
  onSave: () => Promise<void>;
}

export function GatewayCard({ state, dispatch, edit, onSave }: GatewayCardProps) {
  const { apiUrl, wsUrl, gwToken, showToken, detected, timeout } = state;
  return (
    <div className="settings-card" data-testid="gateway-card">
      <h3 className="settings-subheading">网关设置</h3>
      <label className="settings-field">
        <span>Gateway Token</span>
        <span className="settings-line">
          <input
            type={showToken ? 'text' : 'password'}
            className="settings-input settings-grow settings-mono"
            aria-label="Gateway Token"
            placeholder={TOKEN_PLACEHOLDER}
            value={gwToken}
            onChange={(e) => edit('gwToken')(e.target.value)}
          />
          <button type="button" className="settings-button" aria-label={showToken ? '隐藏' : '显示'} onClick={() => dispatch({ type: 'toggleToken' })}>
            {showToken ? <EyeOff size={16} /> : <Eye size={16} />}
          </button>
        </span>
        {isDetectedGatewayToken(detected) && <span className="settings-muted">🔍 已自动检测到本机 Gateway token</span>}
        {detected === NO_GATEWAY_TOKEN && <span className="settings-muted">⚠️ 未检测到本机 OpenClaw 配置，请手动填写</span>}
      </label>
      <label className="settings-field">
        <span>API地址</span>
        <input className="settings-input" aria-label="API地址" placeholder={API_BASE_URL} value={apiUrl} onChange={(e) => edit('apiUrl')(e.target.value)} />
      </label>
      <label className="settings-field">
        <span>WebSocket地址</span>
        <input className="settings-input" aria-label="WebSocket地址" placeholder={SERVER_WS_URL} value={wsUrl} onChange={(e) => edit('wsUrl')(e.target.value)} />
      </label>
      <label className="settings-field">
        <span>超时设置（毫秒）</span>
        <input
          type="number"
          className="settings-input"
          aria-label="超时设置（毫秒）"
          placeholder="30000"
          value={timeout}
          onChange={(e) => edit('timeout')(e.target.value === '' ? 0 : Number(e.target.value))}
        />
      </label>
      <div className="settings-actions">
        <BusyButton className="settings-button primary" showFailure={false} onPress={onSave}>
          <Zap size={16} /> 保存设置
        </BusyButton>
      </div>
    </div>
  );
}

const resetSettings = async () => {
  if (!window.confirm('确定要重置所有设置吗？')) return;
  const failures = await resetAllSettings();
  if (failures.length > 0) window.alert(`重置失败：${failures.join('、')}`);
  else window.alert('已重置所有设置，请刷新页面');
};

const restoreFactory = async () => {
  if (!window.confirm('确定要恢复出厂设置吗？此操作不可逆！')) return;
  if (!window.confirm(FACTORY_RESET_CONFIRM)) return;
  const failures = await factoryReset();
  if (failures.length > 0) {
    window.alert(`恢复出厂设置未能全部完成：${failures.join('、')}`);
    return;
  }
  window.alert('已恢复出厂设置，应用将退出，请重新启动');
  // Quitting now keeps anything still running in this page from writing its state back.
  quitApp();
};

export function ResetCard() {
  return (
    <div className="settings-card">
      <h3 className="settings-subheading">重置与恢复</h3>
      <div className="settings-line">
        <span className="settings-grow">
          <div>重置所有设置</div>
          <div className="settings-muted">将所有设置恢复为默认值</div>
        </span>
        <BusyButton className="settings-button" showFailure={false} onPress={resetSettings}>
          重置
        </BusyButton>
      </div>
      <div className="settings-line">
        <span className="settings-grow">
          <div>恢复出厂设置</div>
          <div className="settings-muted">删除本机设置与登录信息并重置应用（保留本机 agent）</div>
        </span>
        <BusyButton className="settings-button danger" showFailure={false} onPress={restoreFactory}>
          恢复
        </BusyButton>
      </div>
    </div>
  );
}
