// Starts a group chat with chosen friends and own bots; the new group opens at once.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { TriangleAlert, UsersRound } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { signedInUser, useCurrentSession, useOpeningScope } from '../../core/session';
import { failureText } from '../../core/failure';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
import { loadPickerSources, NO_SOURCES, withLoaded, type PickerSources } from './memberSources';
import { createPickerStore, PickerProvider } from './memberPicker';
import { MemberPicker } from './MemberPicker';
import { GROUP_NAME_LIMIT, startGroupChat } from './createGroupRoad';
import './dialogs.css';

export { defaultGroupName, GROUP_NAME_LIMIT } from './createGroupRoad';

export interface CreateGroupDialogProps {
  isOpen: boolean;
  onClose: () => void;
}

function Heading() {
  return (
    <>
      <UsersRound size={18} />
      <span className="ui-modal-heading">
        <span>发起群聊</span>
        <span className="ui-modal-subtitle">选择好友和机器人，上限100人</span>
      </span>
    </>
  );
}

// The friends and bots of an opening: loading until both lists answered.
function usePickerSources(isOpen: boolean): { sources: PickerSources; loading: boolean; opening: ReturnType<typeof useOpeningScope> } {
  const session = useCurrentSession();
  const [sources, setSources] = useState(NO_SOURCES);
  const [loading, setLoading] = useState(false);
  const opening = useOpeningScope(isOpen && !!session, 'group creation');
  useEffect(() => {
    if (!isOpen || !session) return;
    setLoading(true);
    const hash = useAppStore.getState().deviceInfo?.machineHash ?? '';
    loadPickerSources(opening(), session.userId, hash).then(
      (loaded) => {
        setSources((before) => withLoaded(before, loaded));
        setLoading(false);
      },
      () => {}, // the opening ended: nothing of it is shown
    );
  }, [isOpen, session, opening]);
  return { sources, loading, opening };
}

export function CreateGroupDialog({ isOpen, onClose }: CreateGroupDialogProps) {
  const [picker] = useState(createPickerStore);
  const chosen = useStore(picker, (s) => s.friends.length + s.bots.length);
  const [name, setName] = useState('');
  const creating = useBusy();
  const [error, setError] = useState('');
  const { sources, loading, opening } = usePickerSources(isOpen);

  const closeAndReset = () => {
    setName('');
    picker.getState().clear();
    setError('');
    onClose();
  };

  const create = async () => {
    const user = signedInUser();
    const { friends, bots } = picker.getState();
    if (friends.length + bots.length === 0 || !user) return;
    setError('');
    try {
      await startGroupChat(opening(), user, { friends, bots, name }, sources);
      closeAndReset();
    } catch (e) {
      setError(failureText(e, '创建群聊失败，请重试'));
    }
  };

  const footer = (
    <>
      <span className="ui-muted ui-grow">{chosen > 0 ? `已选 ${chosen} 位` : '未选择'}</span>
      <button type="button" className="ui-button" disabled={creating.busy} onClick={closeAndReset}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" busy={creating} busyText="创建中..." disabled={chosen === 0} onPress={create}>
        创建
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen={isOpen}
      onClose={closeAndReset}
      width={480}
      layer={Z_ORDER.groupCreateDialog}
      dismissible={!creating.busy}
      testId="create-group"
      label="发起群聊"
      title={<Heading />}
      footer={footer}
    >
      <input
        className="ui-input"
        placeholder="群聊名称（可选）"
        value={name}
        onChange={(e) => setName(e.target.value.slice(0, GROUP_NAME_LIMIT))}
      />
      {loading ? (
        <div className="picker-loading">加载中...</div>
      ) : (
        <PickerProvider value={picker}>
          <MemberPicker friends={sources.friends} devices={sources.devices} />
        </PickerProvider>
      )}
      {error && (
        <div className="ui-error">
          <TriangleAlert size={14} />
          {error}
        </div>
      )}
    </Modal>
  );
}
