// The full-window wizard that gives the local gateway an AI model provider and its key: the key
// is tested against the provider first, and only a key that passed is saved.
import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Check, ChevronDown, ExternalLink, Eye, EyeOff, Loader2 } from 'lucide-react';
import { BusyButton } from '../chat/ui';
import { DragStrip } from './DragStrip';
import { PROVIDER_PRESETS } from './providerPresets';
import type { ProviderPreset } from './providerPresets';
import { openKeyPage, providerConfigured } from './aiProviderRoad';
import { useProviderForm, type ProviderForm } from './aiProviderForm';
import './AiProviderWizard.css';

export { PROVIDER_PRESETS, PROVIDER_SHORT_NAMES } from './providerPresets';
export type { ProviderPreset } from './providerPresets';

const DETECT_PAUSE_MS = 800;
const FOCUS_DELAY_MS = 300;

type Phase = 'detect' | 'config';

export interface AiProviderWizardProps {
  onComplete: () => void;
  mode?: 'initial' | 'reconfigure';
  defaultProvider?: string;
}

function DetectStep() {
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

function ProviderPicker({ preset, disabled, onChoose }: { preset: ProviderPreset; disabled: boolean; onChoose: (preset: ProviderPreset) => void }) {
  const [listOpen, setListOpen] = useState(false);
  const picker = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!listOpen) return;
    const close = (event: MouseEvent) => {
      if (picker.current && !picker.current.contains(event.target as Node)) setListOpen(false);
    };
    document.addEventListener('mousedown', close);
    return () => document.removeEventListener('mousedown', close);
  }, [listOpen]);
  return (
    <div className="wizard-picker" ref={picker}>
      <button type="button" className="wizard-picker-button" data-testid="provider-button" disabled={disabled} onClick={() => setListOpen((open) => !open)}>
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
              onClick={() => {
                setListOpen(false);
                onChoose(row);
              }}
            >
              {row.label}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function KeyLink({ url }: { url: string }) {
  return (
    <a
      className="wizard-key-link"
      href={url}
      target="_blank"
      rel="noreferrer"
      onClick={(event) => {
        event.preventDefault();
        openKeyPage(url);
      }}
    >
      {'获取 Key '}
      <ExternalLink size={12} aria-hidden="true" />
    </a>
  );
}

// The key field gets the focus once the form shows, unless the user already types in a field:
// the rest of the typing would land in the key.
function useFocusOnShow() {
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const timer = setTimeout(() => {
      const active = document.activeElement;
      if (active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement) return;
      field.current?.focus();
    }, FOCUS_DELAY_MS);
    return () => clearTimeout(timer);
  }, []);
  return field;
}

function KeyField({ form }: { form: ProviderForm }) {
  const [showKey, setShowKey] = useState(false);
  const keyField = useFocusOnShow();
  return (
    <div className="wizard-key">
      <input
        id="wizard-api-key"
        ref={keyField}
        className="wizard-input"
        type={showKey ? 'text' : 'password'}
        autoComplete="off"
        placeholder={form.custom ? 'sk-...' : '输入你的 API Key'}
        value={form.apiKey}
        // What is being saved is what was tested: the key stays as it is until the save answers.
        disabled={form.saving.busy}
        onChange={(event) => form.editKey(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') form.testing.press(form.test);
        }}
      />
      <button type="button" className="wizard-eye" tabIndex={-1} aria-label={showKey ? '隐藏 API Key' : '显示 API Key'} onClick={() => setShowKey((shown) => !shown)}>
        {showKey ? <EyeOff size={16} aria-hidden="true" /> : <Eye size={16} aria-hidden="true" />}
      </button>
    </div>
  );
}

function Outcome({ form }: { form: ProviderForm }) {
  return (
    <>
      {form.testStatus === 'success' && (
        <div className="wizard-banner success" data-testid="wizard-success">
          连接测试通过！API Key 有效。
        </div>
      )}
      {form.testStatus === 'failed' && form.testError !== '' && (
        <div className="wizard-banner failure" role="alert" data-testid="wizard-test-error">
          {form.testError}
        </div>
      )}
      {form.saveError !== '' && (
        <div className="wizard-banner failure" role="alert" data-testid="wizard-save-error">
          {form.saveError}
        </div>
      )}
    </>
  );
}

function WizardButtons({ form }: { form: ProviderForm }) {
  return (
    <div className="wizard-buttons">
      <BusyButton className="wizard-test" busy={form.testing} busyText="测试中..." showFailure={false} disabled={!form.trimmedKey || form.saving.busy} onPress={form.test}>
        {form.testStatus === 'success' ? (
          <>
            <Check size={16} aria-hidden="true" />
            测试通过
          </>
        ) : (
          '测试连接'
        )}
      </BusyButton>
      <BusyButton className="wizard-save" busy={form.saving} busyText="保存中..." showFailure={false} disabled={!form.canSave} onPress={form.save}>
        完成配置
        <ArrowRight size={16} aria-hidden="true" />
      </BusyButton>
    </div>
  );
}

function ConfigStep({ form, reconfigure, onSkip }: { form: ProviderForm; reconfigure: boolean; onSkip: () => void }) {
  const { preset } = form;
  return (
    <div className="wizard-screen" data-testid="ai-wizard">
      <DragStrip showGateway />
      <div className="wizard-card" data-testid="wizard-config">
        <div className="wizard-emoji">⚡</div>
        <h1 className="wizard-title">AI 配置向导</h1>
        <p className="wizard-line">配置 AI 模型提供商以激活澜贝的智能功能</p>
        <label className="wizard-label">模型提供商</label>
        <ProviderPicker preset={preset} disabled={form.saving.busy} onChoose={form.choose} />
        {form.custom && (
          <>
            <label className="wizard-label" htmlFor="wizard-base-url">
              API Base URL
            </label>
            <input id="wizard-base-url" className="wizard-input" placeholder="https://api.example.com/v1" value={form.baseUrl} disabled={form.saving.busy} onChange={(event) => form.editBaseUrl(event.target.value)} />
          </>
        )}
        <div className="wizard-label-row">
          <label className="wizard-label" htmlFor="wizard-api-key">
            API Key
          </label>
          {preset.keyPage && <KeyLink url={preset.keyPage} />}
        </div>
        <KeyField form={form} />
        <Outcome form={form} />
        <WizardButtons form={form} />
        <p className="wizard-note">此配置将写入本机 OpenClaw Gateway，用于驱动澜贝的 AI 功能。</p>
        <button type="button" className="wizard-skip" onClick={onSkip}>
          {reconfigure ? '取消' : '跳过，稍后配置'}
        </button>
      </div>
    </div>
  );
}

export function AiProviderWizard({ onComplete, mode = 'initial', defaultProvider }: AiProviderWizardProps) {
  const reconfigure = mode === 'reconfigure';
  const [phase, setPhase] = useState<Phase>(reconfigure ? 'config' : 'detect');
  const complete = useRef(onComplete);
  complete.current = onComplete;
  const form = useProviderForm((reconfigure && PROVIDER_PRESETS.find((p) => p.id === defaultProvider)) || undefined, () => complete.current());

  // The initial detection: a gateway with a token and a configured provider needs no wizard.
  useEffect(() => {
    if (reconfigure) return;
    let active = true;
    const timer = setTimeout(async () => {
      const configured = await providerConfigured();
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

  if (phase === 'detect') return <DetectStep />;
  return <ConfigStep form={form} reconfigure={reconfigure} onSkip={() => complete.current()} />;
}

export default AiProviderWizard;
