// Adds chosen friends and own bots to a channel; those in it already are marked and cannot be chosen.
import { useEffect, useState } from 'react';
import { useStore } from 'zustand';
import { useAppStore } from '../../core/store';
import { useCurrentSession, useOpeningScope } from '../../core/session';
import { failureText } from '../../core/failure';
import { BusyButton, Modal, toast, Z_ORDER } from '../ui';
import { NO_SOURCES, withLoaded } from './memberSources';
import { createPickerStore, NO_MEMBERS, PickerProvider, type PickerMembers } from './memberPicker';
import { MemberPicker } from './MemberPicker';
import { addChannelMembers, loadChannelPicker } from './addMembersRoad';

export interface AddChannelMembersDialogProps {
  isOpen: boolean;
  onClose: () => void;
  channelId: string;
  channelName: string;
  onSuccess?: () => void;
}

export function AddChannelMembersDialog({ isOpen, onClose, channelId, channelName, onSuccess }: AddChannelMembersDialogProps) {
  const session = useCurrentSession();
  const [picker] = useState(createPickerStore);
  const [sources, setSources] = useState(NO_SOURCES);
  const [members, setMembers] = useState<PickerMembers>(NO_MEMBERS);
  const [loading, setLoading] = useState(false);
  const opening = useOpeningScope(isOpen && !!session, 'adding channel members');

  useEffect(() => {
    if (!isOpen || !session) return;
    setLoading(true);
    const hash = useAppStore.getState().deviceInfo?.machineHash ?? '';
    loadChannelPicker(opening(), channelId, session.userId, hash).then(
      (loaded) => {
        setSources((before) => withLoaded(before, loaded.sources));
        if (loaded.members) {
          setMembers(loaded.members);
          picker.getState().unchoose();
        }
        setLoading(false);
      },
      () => {}, // the opening ended: nothing of it is shown
    );
  }, [isOpen, channelId, session, opening, picker]);

  const newUsers = useStore(picker, (s) => s.friends).filter((id) => !members.users.has(id));
  const newBots = useStore(picker, (s) => s.bots).filter((id) => !members.bots.has(id));
  const count = newUsers.length + newBots.length;

  const confirm = async () => {
    if (count === 0) return onClose();
    try {
      await addChannelMembers(opening(), channelId, newUsers, newBots);
      setMembers((m) => ({ users: new Set([...m.users, ...newUsers]), bots: new Set([...m.bots, ...newBots]) }));
      onSuccess?.();
      onClose();
    } catch (error) {
      console.error('Failed to add channel members:', error);
      toast(failureText(error, '请重试', '添加失败：'), 'error');
    }
  };

  const footer = !loading && (
    <>
      <span className="ui-muted ui-grow">{count > 0 ? `已选 ${count} 位` : '未选择'}</span>
      <button type="button" className="ui-button" onClick={onClose}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-primary" disabled={count === 0} onPress={confirm}>
        确定
      </BusyButton>
    </>
  );
  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      width={480}
      layer={Z_ORDER.dialog}
      testId="add-members"
      label="添加成员"
      title={
        <span className="ui-modal-heading">
          <span>添加成员</span>
          <span className="ui-modal-subtitle">#{channelName}</span>
        </span>
      }
      footer={footer || undefined}
    >
      {loading ? (
        <div className="picker-loading">加载中...</div>
      ) : (
        <PickerProvider value={picker}>
          <MemberPicker friends={sources.friends} devices={sources.devices} members={members} />
        </PickerProvider>
      )}
    </Modal>
  );
}
