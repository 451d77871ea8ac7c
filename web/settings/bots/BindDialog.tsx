// "绑定 OpenClaw Agent": the local gateway's agents; for one without a bot, create the bot from the
// agent's IDENTITY.md and bind the two.
import { useRef, type ReactNode, type RefObject } from 'react';
import { RefreshCw } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { displayLocalAvatar } from './botRules';
import { uploadChosenAvatar } from '../avatarUpload';
import { PictureFileInput } from '../PictureFileInput';
import { TemplateAvatarGrid } from './TemplateAvatarGrid';
import { useBindDialog, type BindDialogProps, type BindDialogState } from './bindDialogState';
import { AgentList, BotNameField } from './BindDialogViews';
import './bots.css';

export { agentListError, type AgentRow } from './bindAgentRoad';
export { IDENTITY_TIMEOUT_MS, type BindDialogProps } from './bindDialogState';
export { BOUND_ELSEWHERE_TEXT } from './BindDialogViews';

interface Face {
  title: ReactNode;
  onClose: () => void;
  body: ReactNode;
  footer: ReactNode;
}

// Three faces in one dialog: the agent list, an agent's binding view, and its avatar picker.
export function BindDialog(props: BindDialogProps) {
  const state = useBindDialog(props);
  const fileRef = useRef<HTMLInputElement>(null);
  if (!props.isOpen) return null;
  const { view } = state;
  const face = view.avatarOpen && view.selected ? avatarFace(state, fileRef) : view.selected ? bindFace(state) : listFace(state, props.onClose);
  return (
    <Modal isOpen onClose={face.onClose} title={face.title} width={440} layer={Z_ORDER.dialog} testId="bind-dialog" footer={face.footer}>
      {face.body}
    </Modal>
  );
}

function listFace(state: BindDialogState, onClose: () => void): Face {
  const { loading, rows, boundCount, loadRows } = state;
  return {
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
    body: <AgentList rows={rows} loading={loading} listError={state.listError} onRetry={loadRows} onBind={state.openView} />,
    footer: (
      <button type="button" className="ui-button" onClick={onClose}>
        关闭
      </button>
    ),
  };
}

function bindFace(state: BindDialogState): Face {
  const { view, setView, closeView } = state;
  const selected = view.selected!;
  const shownAvatar = displayLocalAvatar(view.form.avatarUrl);
  return {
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
            setView({ avatarChoice: view.form.avatarUrl });
            setView({ avatarOpen: true });
          }}
        >
          {shownAvatar ? <img src={shownAvatar} alt="" /> : <span className="bots-avatar-placeholder" />}
          <span className="bots-caption">点击设置头像</span>
        </button>
        <BotNameField view={view} setView={setView} editForm={state.editForm} />
        {view.bindError && <div className="bots-error">{view.bindError}</div>}
      </div>
    ),
    footer: (
      <>
        <button type="button" className="ui-button" onClick={closeView}>
          取消
        </button>
        <BusyButton className="ui-button ui-button-primary" disabled={!state.currentName} busyText="绑定中..." spinner={false} onPress={state.bind}>
          绑定
        </BusyButton>
      </>
    ),
  };
}

function avatarFace(state: BindDialogState, fileRef: RefObject<HTMLInputElement | null>): Face {
  const { view, setView, uploading } = state;
  const closeAvatar = () => setView({ avatarOpen: false });
  const choose = (avatarChoice: string) => setView({ avatarChoice });
  return {
    title: '设置头像',
    onClose: closeAvatar,
    body: (
      <div className="bots-face" data-testid="bind-avatar-dialog">
        <TemplateAvatarGrid selectedUrl={view.avatarChoice} onSelect={choose} />
        {view.avatarError && <div className="bots-error">{view.avatarError}</div>}
        <PictureFileInput
          inputRef={fileRef}
          testId="bind-avatar-file"
          onFile={(file) => uploading.press(() => uploadChosenAvatar(file, choose, (avatarError) => setView({ avatarError }), state.viewScope()))}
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
            state.editForm({ avatarUrl: view.avatarChoice });
            closeAvatar();
          }}
        >
          确定
        </button>
      </>
    ),
  };
}
