// The full-window wizard that gives the local gateway an AI model provider and its key: the key
// is tested against the provider first, and only a key that passed is saved.
import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Check, ChevronDown, ExternalLink, Eye, EyeOff, Loader2 } from 'lucide-react';
import { invoke, isNative, openUrl } from '../core/native';
import { useBusy } from '../core/busy';
import { failureText } from '../core/failure';
import { BusyButton } from '../chat/ui';
import { isDetectedGatewayToken } from '../core/gateway/gatewayToken';
import { DragStrip } from './DragStrip';
import { PROVIDER_PRESETS } from './providerPresets';
import type { ProviderPreset } from './providerPresets';
import './AiProviderWizard.css';

export { PROVIDER_PRESETS, PROVIDER_SHORT_NAMES } from './providerPresets';
export type { ProviderPreset } from './providerPresets';

const DETECT_PAUSE_MS = 800;
const FOCUS_DELAY_MS = 300;
const COMPLETE_DELAY_MS = 1500;

type Phase = 'detect' | 'config';
type TestStatus = 'idle' | 'success' | 'failed';

export interface AiProviderWizardProps {
  onComplete: () => void;
  mode?: 'initial' | 'reconfigure';
  defaultProvider?: string;
}


function openKeyPage(url: string): void {
  if (isNative()) {
    openUrl(url).catch((error) => console.warn('[AI Wizard] Could not open', url, error));
  } else {
    window.open(url, '_blank', 'noopener');
  }
}

export function AiProviderWizard({ onComplete, mode = 'initial', defaultProvider }: AiProviderWizardProps) {
  const reconfigure = mode === 'reconfigure';
  const [phase, setPhase] = useState<Phase>(reconfigure ? 'config' : 'detect');
  const [preset, setPreset] = useState<ProviderPreset>(
    () => (reconfigure && PROVIDER_PRESETS.find((p) => p.id === defaultProvider)) || PROVIDER_PRESETS[0],
  );
  const [apiKey, setApiKey] = useState('');
  const [showKey, setShowKey] = useState(false);
  const [baseUrl, setBaseUrl] = useState('');
  const [testStatus, setTestStatus] = useState<TestStatus>('idle');
  const [testError, setTestError] = useState('');
  const [passed, setPassed] = useState<string | null>(null);
  // 测试连接 (and Enter in the key field) and 完成配置.
  const testing = useBusy();
  const saving = useBusy();
  const [saveError, setSaveError] = useState('');
  const [listOpen, setListOpen] = useState(false);
  const keyField = useRef<HTMLInputElement>(null);
  const picker = useRef<HTMLDivElement>(null);
  const live = useRef(true);
  const complete = useRef(onComplete);
  complete.current = onComplete;

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The initial detection: a gateway with a token and a configured provider needs no wizard.
  useEffect(() => {
    if (reconfigure) return;
    let active = true;
    const timer = setTimeout(async () => {
      let configured = false;
      try {
        const token = await invoke<string>('get_openclaw_token');
        if (isDetectedGatewayToken(token)) {
          configured = (await invoke<boolean>('has_ai_provider')) === true;
        }
      } catch {
        configured = false;
      }
      if (!active) return;
      if (configured) {
        console.log('[AI Wizard] AI provider already configured, skipping');
        complete.current();
      } else {
        setPhase('config');
      }
    }, DETECT_PAUSE_MS);
    return () => {
      active = false;
      clearTimeout(timer);
    };
    // Runs once, when the wizard is mounted.
  }, []);

  useEffect(() => {
    if (phase !== 'config') return;
    // Not away from a field the user already types in: the rest of the typing would land in the key.
    const timer = setTimeout(() => {
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) return;
      keyField.current?.focus();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, [phase]);

  useEffect(() => {
    if (!listOpen) return;
    const close = (event: MouseEvent) => {
      if (picker.current && !picker.current.contains(event.target as Node)) setListOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [listOpen]);

  const custom = preset.id === 'custom';
  const trimmedKey = apiKey.trim();
  const effectiveBaseUrl = custom ? baseUrl.trim() : preset.baseUrl;
  // What a test checks; an answer counts only while the form still holds what was tested.
  const signature = JSON.stringify([preset.id, trimmedKey, effectiveBaseUrl ?? '']);
  const currentSignature = useRef(signature);
  currentSignature.current = signature;

  const choose = (next: ProviderPreset) => {
    setPreset(next);
    setListOpen(false);
    setTestStatus('idle');
    setTestError('');
  };

  const test = async () => {
    if (!trimmedKey) {
      setTestError('请先输入 API Key');
      setTestStatus('failed');
      return;
    }
    if (custom && !effectiveBaseUrl) {
      setTestError('自定义模式需要填写 API Base URL');
      setTestStatus('failed');
      return;
    }
    setTestStatus('idle');
    setTestError('');
    const tested = signature;
    const args: Record<string, string> = { provider: preset.id, apiKey: trimmedKey };
    if (effectiveBaseUrl) args.baseUrl = effectiveBaseUrl;
    try {
      const answer = await invoke<string>('test_ai_connection', args);
      console.log('[AI Wizard] Test result:', answer);
      if (!live.current || currentSignature.current !== tested) return;
      setPassed(tested);
      setTestStatus('success');
    } catch (error) {
      if (!live.current || currentSignature.current !== tested) return;
      setTestError(failureText(error, '连接测试失败'));
      setTestStatus('failed');
    }
  };

  const canSave = trimmedKey !== '' && testStatus === 'success' && passed === signature;

  const save = async () => {
    if (!canSave) return;
    setSaveError('');
    const args: Record<string, string> = { provider: preset.id, apiKey: trimmedKey };
    if (effectiveBaseUrl) args.baseUrl = effectiveBaseUrl;
    try {
      await invoke('configure_ai_provider', args);
    } catch (error) {
      if (live.current) setSaveError(failureText(error, '保存配置失败'));
      return;
    }
    console.log('[AI Wizard] Configuration saved');
    // Still busy until the wizard closes: the saved form is not saved again.
    await new Promise((resolve) => setTimeout(resolve, COMPLETE_DELAY_MS));
    if (live.current) complete.current();
  };

  if (phase === 'detect') {
    return (
      <div className="wizard-screen" data-testid="ai-wizard">
        <DragStrip showGateway />
        <div className="wizard-card" data-testid="wizard-detect">
          <div className="wizard-emoji">🤖</div>
          <h1 className="wizard-title">正在初始化澜贝</h1>
          <p className="wizard-line">正在检测 OpenClaw Gateway 连接与可用模型</p>
          <div className="wizard-wait">
            <Loader2 size={16} className="spin" aria-hidden="true" />
            <span>请稍候…</span>
          </div>
        </div>
      </div>
    );
  }

  return (
    <div className="wizard-screen" data-testid="ai-wizard">
      <DragStrip showGateway />
      <div className="wizard-card" data-testid="wizard-config">
        <div className="wizard-emoji">⚡</div>
        <h1 className="wizard-title">AI 配置向导</h1>
        <p className="wizard-line">配置 AI 模型提供商以激活澜贝的智能功能</p>

        <label className="wizard-label">模型提供商</label>
        <div className="wizard-picker" ref={picker}>
          <button
            type="button"
            className="wizard-picker-button"
            data-testid="provider-button"
            disabled={saving.busy}
            onClick={() => setListOpen((open) => !open)}
          >
            <span>{preset.label}</span>
            <ChevronDown size={16} aria-hidden="true" />
          </button>
          {listOpen && (
            <ul className="wizard-picker-list" role="listbox" data-testid="provider-list">
              {PROVIDER_PRESETS.map((row) => (
                <li
                  key={row.id}
                  role="option"
                  aria-selected={row.id === preset.id}
                  className={row.id === preset.id ? 'selected' : undefined}
                  onClick={() => choose(row)}
                >
                  {row.label}
                </li>
              ))}
            </ul>
          )}
        </div>

        {custom && (
          <>
            <label className="wizard-label" htmlFor="wizard-base-url">
              API Base URL
            </label>
            <input
              id="wizard-base-url"
              className="wizard-input"
              placeholder="https://api.example.com/v1"
              value={baseUrl}
              disabled={saving.busy}
              onChange={(event) => {
                setBaseUrl(event.target.value);
                setTestStatus('idle');
              }}
            />
          </>
        )}

        <div className="wizard-label-row">
          <label className="wizard-label" htmlFor="wizard-api-key">
            API Key
          </label>
          {preset.keyPage && (
            <a
              className="wizard-key-link"
              href={preset.keyPage}
              target="_blank"
              rel="noreferrer"
              onClick={(event) => {
                event.preventDefault();
                openKeyPage(preset.keyPage);
              }}
            >
              {'获取 Key '}
              <ExternalLink size={12} aria-hidden="true" />
            </a>
          )}
        </div>
        <div className="wizard-key">
          <input
            id="wizard-api-key"
            ref={keyField}
            className="wizard-input"
            type={showKey ? 'text' : 'password'}
            autoComplete="off"
            placeholder={custom ? 'sk-...' : '输入你的 API Key'}
            value={apiKey}
            // What is being saved is what was tested: the key stays as it is until the save answers.
            disabled={saving.busy}
            onChange={(event) => {
              setApiKey(event.target.value);
              setTestStatus('idle');
              setTestError('');
              setSaveError('');
            }}
            onKeyDown={(event) => {
              if (event.key === 'Enter') testing.press(test);
            }}
          />
          <button
            type="button"
            className="wizard-eye"
            tabIndex={-1}
            aria-label={showKey ? '隐藏 API Key' : '显示 API Key'}
            onClick={() => setShowKey((shown) => !shown)}
          >
            {showKey ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
          </button>
        </div>

        {testStatus === 'success' && (
          <div className="wizard-banner success" data-testid="wizard-success">
            连接测试通过！API Key 有效。
          </div>
        )}
        {testStatus === 'failed' && testError !== '' && (
          <div className="wizard-banner failure" role="alert" data-testid="wizard-test-error">
            {testError}
          </div>
        )}
        {saveError !== '' && (
          <div className="wizard-banner failure" role="alert" data-testid="wizard-save-error">
            {saveError}
          </div>
        )}

        <div className="wizard-buttons">
          <BusyButton
            className="wizard-test"
            busy={testing}
            busyText="测试中..."
            showFailure={false}
            disabled={!trimmedKey || saving.busy}
            onPress={test}
          >
            {testStatus === 'success' ? (
              <>
                <Check size={16} aria-hidden="true" />
                测试通过
              </>
            ) : (
              '测试连接'
            )}
          </BusyButton>
          <BusyButton className="wizard-save" busy={saving} busyText="保存中..." showFailure={false} disabled={!canSave} onPress={save}>
            完成配置
            <ArrowRight size={16} aria-hidden="true" />
          </BusyButton>
        </div>
        <p className="wizard-note">此配置将写入本机 OpenClaw Gateway，用于驱动澜贝的 AI 功能。</p>
        <button type="button" className="wizard-skip" onClick={() => complete.current()}>
          {reconfigure ? '取消' : '跳过，稍后配置'}
        </button>
      </div>
    </div>
  );
}

export default AiProviderWizard;
