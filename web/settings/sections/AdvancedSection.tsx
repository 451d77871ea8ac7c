// Settings of this machine: the AI model, the web-search keys, experiments, the gateway settings
// and the resets of the front end's web storage.
import { useEffect, useReducer } from 'react';
import { useOpeningScope } from '../../core/session';
import { useRecordFields } from '../../core/useRecordFields';
import { readGatewayRecord } from '../../core/service/config';
import { AiProviderWizard } from '../AiProviderWizard';
import { failureText } from '../../core/failure';
import { isDetectedGatewayToken } from '../../core/gateway/gatewayToken';
import { SectionHeading } from './controls';
import { INITIAL_ADVANCED, advancedReducer, type AdvancedFields } from './advancedState';
import { readGatewayTokens, readProvider, readSearch, saveGatewaySettings, saveSearchKeys } from './advancedRoad';
import { ExperimentsCard, GatewayCard, ModelCard, ResetCard, SearchCard } from './AdvancedCards';
import '../settings.css';

export { FACTORY_RESET_CONFIRM } from './AdvancedCards';

export function AdvancedSection() {
  const [state, dispatch] = useReducer(advancedReducer, INITIAL_ADVANCED);
  const set = (fields: AdvancedFields) => dispatch({ type: 'set', fields });
  // The page's life: what it reads answers into it only while it is shown, and a value read
  // late fills only a field the user has not typed in.
  const opening = useOpeningScope(true, 'advanced page');
  const form = useRecordFields('gateway');
  const edit = (field: keyof AdvancedFields) => form.edit((value: AdvancedFields[typeof field]) => set({ [field]: value }), field);

  useEffect(() => {
    const scope = opening();
    dispatch({ type: 'record', record: readGatewayRecord() });
    readGatewayTokens(scope)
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
      const search = await saveSearchKeys(opening(), state.minimaxKey, state.tavilyKey);
      dispatch({ type: 'endKeyEdits' });
      set({ search });
      window.alert('搜索配置已保存');
    } catch (error) {
      const text = failureText(error, String(error), '保存失败：');
      if (text) window.alert(text);
    }
  };

  const saveGateway = async () => {
    const failure = await saveGatewaySettings({ apiUrl: state.apiUrl, wsUrl: state.wsUrl, timeout: state.timeout }, state.gwToken);
    window.alert(failure === null ? '网关设置已保存' : `保存失败：${failure}`);
  };

  return (
    <div className="settings-section" data-testid="advanced-section">
      <SectionHeading title="高级" line="模型、搜索、网关等高级设置" />
      <ModelCard state={state} dispatch={dispatch} />
      <SearchCard state={state} dispatch={dispatch} onSave={saveSearch} />
      <ExperimentsCard state={state} dispatch={dispatch} />
      <GatewayCard state={state} dispatch={dispatch} edit={edit} onSave={saveGateway} />
      <ResetCard />
      {state.wizardOpen && (
        <div className="advanced-wizard" data-testid="advanced-wizard">
          <AiProviderWizard
            mode="reconfigure"
            defaultProvider={state.provider.provider}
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
