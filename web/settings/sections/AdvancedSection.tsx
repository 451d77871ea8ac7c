// Settings of this machine: the AI model, the web-search keys, experiments, the gateway settings
// and the resets of the front end's web storage.
import { useEffect, useReducer } from 'react';
import { Cpu, Eye, EyeOff, FlaskConical, Gauge, Sparkles, Zap } from 'lucide-react';
import { invokeForPage, invokeIn } from '../../core/native';
import { useOpeningScope, type Scope } from '../../core/session';
import { useRecordFields } from '../../core/useRecordFields';
import {
  API_BASE_URL,
  SERVER_WS_URL,
  getGatewayToken,
  readGatewayRecord,
  saveGatewayConfigToFile,
  setGatewayToken,
  writeGatewayRecord,
} from '../../core/service/config';
import { AiProviderWizard } from '../AiProviderWizard';
import { failureText } from '../../core/failure';
import { BusyButton } from '../../chat/ui';
import { NO_GATEWAY_TOKEN, isDetectedGatewayToken } from '../../core/gateway/gatewayToken';
import { PROVIDER_SHORT_NAMES } from '../providerPresets';
import { ConfiguredKeyRow } from './ConfiguredKeyRow';
import { SectionHeading } from './controls';
import { ExperimentToggle } from './ExperimentToggle';
import { INITIAL_ADVANCED, advancedReducer, type AdvancedFields, type ProviderSummary, type SearchSummary } from './advancedState';
import { factoryReset, resetAllSettings } from './resets';
import '../settings.css';

const TOKEN_PLACEHOLDER = '0123456789abcdef0123456789abcde...';
const MINIMAX_PLACEHOLDER = 'sk-cp-...';
const TAVILY_PLACEHOLDER = 'tvly-...';
export const FACTORY_RESET_CONFIRM =
  '再次确认：本机的设置、企业微信账号及其密钥、网页数据、记住的登录和 Gateway token 将被永久删除！（本机的 agent 与 Gateway 目录 ~/.openclaw 会保留）';

async function readProvider(scope: Scope): Promise<ProviderSummary> {
  try {
    return (await invokeIn<ProviderSummary>(scope, 'get_ai_provider_config')) ?? { configured: false };
  } catch {
    return { configured: false };
  }
}

async function readSearch(scope: Scope): Promise<SearchSummary> {
  try {
    return (await invokeIn<SearchSummary>(scope, 'get_web_search_config')) ?? { configured: false };
  } catch {
    return { configured: false };
  }
}

export function AdvancedSection() {
  const [state, dispatch] = useReducer(advancedReducer, INITIAL_ADVANCED);
  const { apiUrl, wsUrl, gwToken, showToken, detected, timeout, provider, search, minimaxKey, tavilyKey, editMinimax, editTavily, wizardOpen, experiments } = state;
  const set = (fields: AdvancedFields) => dispatch({ type: 'set', fields });
  // The page's life: what it reads answers into it only while it is shown, and a value read
  // late fills only a field the user has not typed in.
  const opening = useOpeningScope(true, 'advanced page');
  const form = useRecordFields('gateway');
  const edit = (field: keyof AdvancedFields) => form.edit((value: AdvancedFields[typeof field]) => set({ [field]: value }), field);

  useEffect(() => {
    const scope = opening();
    dispatch({ type: 'record', record: readGatewayRecord() });
    scope
      .settle('gateway token', () => Promise.all([getGatewayToken(), invokeIn<string>(scope, 'get_openclaw_token').catch(() => null)]))
      .then(([stored, answer]) => {
        if (typeof answer === 'string') set({ detected: answer });
        if (stored) form.fill('gwToken', () => set({ gwToken: stored }));
        else if (isDetectedGatewayToken(answer)) form.fill('gwToken', () => set({ gwToken: answer }));
      })
      .catch(() => {});
    void readProvider(scope).then((summary) => set({ provider: summary }), () => {});
    void readSearch(scope).then((summary) => set({ search: summary }), () => {});
  }, [opening, form]);

  const saveSearch = async () => {
    try {
      await invokeIn(opening(), 'configure_web_search', { minimaxKey: minimaxKey.trim() || null, tavilyKey: tavilyKey.trim() || null });
      dispatch({ type: 'endKeyEdits' });
      set({ search: await readSearch(opening()) });
      window.alert('搜索配置已保存');
    } catch (error) {
      const text = failureText(error, String(error), '保存失败：');
      if (text) window.alert(text);
    }
  };

  const saveGateway = async () => {
    writeGatewayRecord({ apiUrl, wsUrl, timeout });
    try {
      // The token goes to the credential store, never into the record or the settings file.
      await setGatewayToken(gwToken);
    } catch (error) {
      window.alert(`保存失败：${failureText(error, String(error))}`);
      return;
    }
    saveGatewayConfigToFile();
    window.alert('网关设置已保存');
  };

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
    invokeForPage('quit_app').catch((error) => console.error('[Advanced] quit_app failed:', error));
  };

  const minimaxShown = search.minimaxKeyConfigured === true && !editMinimax;
  const tavilyShown = search.tavilyKeyConfigured === true && !editTavily;
  const editingSome = editMinimax || editTavily;
  const providerName = provider.provider ? (PROVIDER_SHORT_NAMES[provider.provider] ?? provider.provider) : '';
  const detectedOk = isDetectedGatewayToken(detected);

  return (
    <div className="settings-section" data-testid="advanced-section">
      <SectionHeading title="高级" line="模型、搜索、网关等高级设置" />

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
            {editingSome && (
              <button type="button" className="settings-button" onClick={() => dispatch({ type: 'endKeyEdits' })}>
                取消修改
              </button>
            )}
            <BusyButton className="settings-button primary" busyText="保存中..." spinner={false} showFailure={false} onPress={saveSearch}>
              保存
            </BusyButton>
          </div>
        )}
      </div>

      <div className="settings-card">
        <h3 className="settings-subheading">实验功能</h3>
        {[
          { icon: <FlaskConical size={16} />, label: '新功能体验', desc: '体验最新开发的功能' },
          { icon: <Sparkles size={16} />, label: 'AI增强模式', desc: '启用AI驱动的增强功能' },
          { icon: <Gauge size={16} />, label: '性能模式', desc: '优化性能以提升响应速度' },
        ].map((row, i) => (
          <ExperimentToggle
            key={row.label}
            {...row}
            checked={experiments[i]}
            onChange={(on) => dispatch({ type: 'experiment', index: i, on })}
          />
        ))}
      </div>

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
          {detectedOk && <span className="settings-muted">🔍 已自动检测到本机 Gateway token</span>}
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
          <BusyButton className="settings-button primary" showFailure={false} onPress={saveGateway}>
            <Zap size={16} /> 保存设置
          </BusyButton>
        </div>
      </div>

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

      {wizardOpen && (
        <div className="advanced-wizard" data-testid="advanced-wizard">
          <AiProviderWizard
            mode="reconfigure"
            defaultProvider={provider.provider}
            onComplete={() => {
              dispatch({ type: 'wizard', open: false });
              void readProvider(opening()).then((summary) => set({ provider: summary }), () => {});
            }}
          />
        </div>
      )}
    </div>
  );
}
