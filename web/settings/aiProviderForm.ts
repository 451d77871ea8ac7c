// The AI wizard's form: the provider, its key and base URL, the test's outcome and the save.
// A test's answer counts only while the form still holds what was tested, and only a key that
// passed is saved.
import { useEffect, useRef, useState } from 'react';
import { useBusy } from '../core/busy';
import { failureText } from '../core/failure';
import { PROVIDER_PRESETS, type ProviderPreset } from './providerPresets';
import { saveProvider, testProvider } from './aiProviderRoad';

const COMPLETE_DELAY_MS = 1500;

export type TestStatus = 'idle' | 'success' | 'failed';

export function useProviderForm(initial: ProviderPreset | undefined, onSaved: () => void) {
  const [preset, setPreset] = useState<ProviderPreset>(() => initial ?? PROVIDER_PRESETS[0]);
  const [apiKey, setApiKey] = useState('');
  const [baseUrl, setBaseUrl] = useState('');
  const [testStatus, setTestStatus] = useState<TestStatus>('idle');
  const [testError, setTestError] = useState('');
  const [passed, setPassed] = useState<string | null>(null);
  const [saveError, setSaveError] = useState('');
  // 测试连接 (and Enter in the key field) and 完成配置.
  const testing = useBusy();
  const saving = useBusy();
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  const custom = preset.id === 'custom';
  const trimmedKey = apiKey.trim();
  const effectiveBaseUrl = custom ? baseUrl.trim() : preset.baseUrl;
  const choice = { provider: preset.id, apiKey: trimmedKey, baseUrl: effectiveBaseUrl || undefined };
  // What a test checks; an answer counts only while the form still holds what was tested.
  const signature = JSON.stringify([preset.id, trimmedKey, effectiveBaseUrl ?? '']);
  const currentSignature = useRef(signature);
  currentSignature.current = signature;
  const canSave = trimmedKey !== '' && testStatus === 'success' && passed === signature;

  const fail = (text: string) => {
    setTestError(text);
    setTestStatus('failed');
  };

  const test = async () => {
    if (!trimmedKey) return fail('请先输入 API Key');
    if (custom && !effectiveBaseUrl) return fail('自定义模式需要填写 API Base URL');
    setTestStatus('idle');
    setTestError('');
    const tested = signature;
    try {
      await testProvider(choice);
      if (!live.current || currentSignature.current !== tested) return;
      setPassed(tested);
      setTestStatus('success');
    } catch (error) {
      if (!live.current || currentSignature.current !== tested) return;
      fail(failureText(error, '连接测试失败'));
    }
  };

  const save = async () => {
    if (!canSave) return;
    setSaveError('');
    try {
      await saveProvider(choice);
    } catch (error) {
      if (live.current) setSaveError(failureText(error, '保存配置失败'));
      return;
    }
    // Still busy until the wizard closes: the saved form is not saved again.
    await new Promise((resolve) => setTimeout(resolve, COMPLETE_DELAY_MS));
    if (live.current) onSaved();
  };

  return {
    preset,
    custom,
    apiKey,
    baseUrl,
    trimmedKey,
    testStatus,
    testError,
    saveError,
    canSave,
    testing,
    saving,
    test,
    save,
    choose: (next: ProviderPreset) => {
      setPreset(next);
      setTestStatus('idle');
      setTestError('');
    },
    editBaseUrl: (value: string) => {
      setBaseUrl(value);
      setTestStatus('idle');
    },
    editKey: (value: string) => {
      setApiKey(value);
      setTestStatus('idle');
      setTestError('');
      setSaveError('');
    },
  };
}

export type ProviderForm = ReturnType<typeof useProviderForm>;
