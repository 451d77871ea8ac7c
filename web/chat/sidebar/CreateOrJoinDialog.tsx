// The dialog behind the rail's "+" button: choose, then create a community or join one. The
// chosen step and the picked avatar stay while the dialog is closed; the texts typed go with it.
import { useRef, useState, type ReactNode } from 'react';
import { signedInUser } from '../../core/session';
import { AvatarPicker, BusyButton, Modal } from '../ui';
import { failureText } from '../../core/failure';
import { useBusy, type Busy } from '../../core/busy';
import { communityCreation } from './createCommunityRoad';
import { TextField } from './fields';
import { imageUrl, randomTeamAvatar } from './sidebarModel';
import { useSidebar, useSidebarActions } from './sidebarStore';

type Step = 'create' | 'join' | null;

const STEP_TEXTS = {
  create: { placeholder: '输入新团队/社区名称', back: '返回', action: '创建', busy: '创建中...' },
  join: { placeholder: '输入邀请码', back: '取消', action: '加入', busy: '加入中...' },
};

interface StepFormProps {
  step: keyof typeof STEP_TEXTS;
  value: string;
  onChange: (value: string) => void;
  onBack: () => void;
  request: Busy;
  onAction: () => unknown;
  message: ReactNode;
}

// The text, the back and action buttons and the message under them, as both steps draw them.
function StepForm(p: StepFormProps) {
  const texts = STEP_TEXTS[p.step];
  return (
    <>
      <TextField placeholder={texts.placeholder} value={p.value} onChange={p.onChange} />
      <div className="ui-actions">
        <button type="button" className="ui-button" onClick={p.onBack}>
          {texts.back}
        </button>
        <BusyButton
          className="ui-button ui-button-primary"
          busy={p.request}
          busyText={texts.busy}
          spinner={false}
          disabled={!p.value.trim()}
          onPress={p.onAction}
        >
          {texts.action}
        </BusyButton>
      </div>
      {p.message}
    </>
  );
}

interface CreateStepProps {
  avatar: string;
  onPickAvatar: () => void;
  request: Busy;
  onBack: () => void;
}

function CreateStep({ avatar, onPickAvatar, request, onBack }: CreateStepProps) {
  const { closeDialog } = useSidebarActions();
  const [name, setName] = useState('');
  const [message, setMessage] = useState('');
  // Set once the service made the community: a retry after a failed reload only reloads.
  const created = useRef(false);
  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    const user = signedInUser();
    if (!user) {
      setMessage('请先登录');
      return;
    }
    // The creation and the reload are the signed-in user's: a sign-out drops their answers.
    const road = communityCreation(user);
    setMessage('');
    if (!created.current) {
      try {
        await road.create(trimmed, avatar);
      } catch (e) {
        setMessage(failureText(e, '创建失败'));
        return;
      }
      created.current = true;
    }
    try {
      await road.reload();
      closeDialog();
    } catch (e) {
      setMessage(failureText(e, '请重试', '已创建，但列表刷新失败：'));
    }
  };
  return (
    <>
      <button type="button" className="sb-avatar-tile" data-testid="avatar-tile" onClick={onPickAvatar}>
        {avatar ? <img src={imageUrl(avatar)} alt="" /> : <span>{name.charAt(0).toUpperCase() || '+'}</span>}
        <span className="sb-avatar-hover">
          <span>更换</span>
          <span>头像</span>
        </span>
      </button>
      <StepForm
        step="create"
        value={name}
        onChange={setName}
        onBack={onBack}
        request={request}
        onAction={create}
        message={message && <p className="sb-coj-error">{message}</p>}
      />
    </>
  );
}

function JoinStep({ request, onBack }: { request: Busy; onBack: () => void }) {
  const [code, setCode] = useState('');
  const [message, setMessage] = useState('');
  return (
    <StepForm
      step="join"
      value={code}
      onChange={setCode}
      onBack={onBack}
      request={request}
      onAction={() => {
        if (code.trim()) setMessage('加入功能开发中');
      }}
      message={message && <p className="sb-coj-message">{message}</p>}
    />
  );
}

export function CreateOrJoinDialog() {
  const isOpen = useSidebar((s) => s.dialog?.kind === 'addCommunity');
  const { closeDialog } = useSidebarActions();
  const [step, setStep] = useState<Step>(null);
  const [avatar, setAvatar] = useState('');
  const request = useBusy();
  const [pickerOpen, setPickerOpen] = useState(false);
  const close = () => {
    closeDialog();
    setAvatar('');
  };
  return (
    <>
      <Modal isOpen={isOpen} onClose={close} testId="create-or-join" label="创建或者加入">
        <div className="sb-coj">
          <h3 className="sb-coj-heading">创建或者加入</h3>
          <p className="sb-coj-sub">开始吧~</p>
          {step === null && (
            <>
              <button
                type="button"
                className="ui-button ui-button-primary ui-button-wide"
                onClick={() => {
                  if (!avatar) setAvatar(randomTeamAvatar());
                  setStep('create');
                }}
              >
                创建社区或团队
              </button>
              <p className="sb-coj-hint">如你有邀请码,也可以加入</p>
              <button type="button" className="ui-button ui-button-wide" onClick={() => setStep('join')}>
                加入社区或团队
              </button>
            </>
          )}
          {step === 'create' && (
            <CreateStep avatar={avatar} onPickAvatar={() => setPickerOpen(true)} request={request} onBack={() => setStep(null)} />
          )}
          {step === 'join' && <JoinStep request={request} onBack={() => setStep(null)} />}
        </div>
      </Modal>
      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => setAvatar(url)}
        currentAvatar={avatar || undefined}
      />
    </>
  );
}
