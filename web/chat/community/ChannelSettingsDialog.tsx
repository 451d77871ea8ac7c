// Settings of one channel (or category) of a community: name and topic, members, rules, and
// deleting or leaving it.
import { useEffect, useState, type ReactNode } from 'react';
import { Hash, LogOut, ScrollText, Trash2, Users } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { BusyButton, Modal, toast, Z_ORDER } from '../ui';
import { useBusy, type Busy } from '../../core/busy';
import { failureText } from '../../core/failure';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import { useRecordFields } from '../../core/useRecordFields';
import { ChannelMembersTab } from './ChannelMembersTab';
import { useBotRule, useChannelMembers, type ChannelSettingsTab } from './channelSettingsState';
import { deleteChannel, findEntry, leaveChannel, saveChannel, setBotRule } from './channelSettingsRoad';
import './community.css';

export { groupMembers, toChannelMembers, type ChannelMember, type MemberGroup } from './channelMembers';

export interface ChannelSettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
  channelId: string;
  channelName: string;
}

const TABS: { tab: ChannelSettingsTab; label: string; icon: ReactNode }[] = [
  { tab: 'info', label: '频道资料', icon: <Hash size={14} /> },
  { tab: 'members', label: '频道成员', icon: <Users size={14} /> },
  { tab: 'rules', label: '规则管理', icon: <ScrollText size={14} /> },
];

interface SideTabsProps {
  tab: ChannelSettingsTab;
  onTab: (tab: ChannelSettingsTab) => void;
  owner: boolean;
  leaving: Busy;
  onDelete: () => void;
  onLeave: () => Promise<void>;
}

function SideTabs({ tab, onTab, owner, leaving, onDelete, onLeave }: SideTabsProps) {
  return (
    <div className="cs-tabs cs-w200">
      {TABS.map((t) => (
        <button key={t.tab} type="button" className={tab === t.tab ? 'cs-tab cs-tab-on' : 'cs-tab'} onClick={() => onTab(t.tab)}>
          {t.icon}
          {t.label}
        </button>
      ))}
      <div className="cs-divider" />
      {owner ? (
        <button type="button" className="cs-tab cs-danger" onClick={onDelete}>
          <Trash2 size={14} />
          删除频道
        </button>
      ) : (
        <BusyButton className="cs-tab cs-danger" busy={leaving} spinner={false} onPress={onLeave}>
          <LogOut size={14} />
          退出频道
        </BusyButton>
      )}
    </div>
  );
}

interface InfoTabProps {
  name: string;
  description: string;
  onName: (name: string) => void;
  onDescription: (description: string) => void;
  onSave: () => Promise<void>;
}

function InfoTab({ name, description, onName, onDescription, onSave }: InfoTabProps) {
  return (
    <div className="cs-form">
      <div className="cs-name-line">
        <Hash size={16} />
        {name}
      </div>
      <label className="cs-label">
        频道名称
        <input className="ui-input" value={name} onChange={(e) => onName(e.target.value)} />
      </label>
      <label className="cs-label">
        主题规则描述
        <textarea className="ui-input" rows={5} placeholder="描述此频道的主题和规则..." value={description} onChange={(e) => onDescription(e.target.value)} />
      </label>
      <BusyButton className="ui-button ui-button-primary" busyText="保存中..." spinner={false} disabled={!name.trim()} onPress={onSave}>
        保存修改
      </BusyButton>
    </div>
  );
}

function RulesTab({ allowBots, onFlip }: { allowBots: boolean; onFlip: () => Promise<void> }) {
  return (
    <div className="cs-form">
      <h3 className="cs-subtitle">规则管理</h3>
      <div className="cs-setting">
        <div>
          <div>允许机器人 @ 其他机器人</div>
          <div className="cs-muted">开启后，群聊中的机器人可以 @ 提及其他机器人</div>
        </div>
        <BusyButton role="switch" aria-checked={allowBots} className={allowBots ? 'cs-switch cs-switch-on' : 'cs-switch'} data-testid="bot-rule-switch" spinner={false} onPress={onFlip}>
          <span className="cs-knob" />
        </BusyButton>
      </div>
    </div>
  );
}

function DeleteConfirm({ open, leaving, onCancel, onConfirm }: { open: boolean; leaving: Busy; onCancel: () => void; onConfirm: () => Promise<void> }) {
  const footer = (
    <>
      <button type="button" className="ui-button" onClick={onCancel}>
        取消
      </button>
      <BusyButton className="ui-button ui-button-danger" busy={leaving} onPress={onConfirm}>
        确认删除
      </BusyButton>
    </>
  );
  return (
    <Modal isOpen={open} onClose={onCancel} role="alertdialog" width={400} layer={Z_ORDER.confirmDialog} testId="channel-delete-overlay" title="删除频道" footer={footer}>
      <p>删除后将无法恢复频道及其所有消息。此操作不可逆！</p>
    </Modal>
  );
}

function ChannelHeading() {
  return (
    <>
      <Hash size={18} />
      <span>频道设置</span>
    </>
  );
}

export function ChannelSettingsDialog({ isOpen, onClose, serverId, channelId, channelName }: ChannelSettingsDialogProps) {
  const community = useAppStore((s) => s.servers.find((c) => c.id === serverId));
  const [tab, setTab] = useState<ChannelSettingsTab>('info');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [confirmDelete, setConfirmDelete] = useState(false);
  // Deleting and leaving the channel wait for their answer; either keeps the other from starting.
  const leaving = useBusy();
  const [allowBots, setAllowBots] = useBotRule(isOpen, channelId);
  const opening = useOpeningScope(isOpen, 'channel settings');
  const members = useChannelMembers(isOpen, tab, channelId, opening);

  // The inputs follow the channel's record until the user edits them in this opening.
  const fields = useRecordFields(channelId);
  useEffect(() => {
    if (!isOpen) {
      fields.release();
      return;
    }
    if (fields.edited()) return;
    setName(channelName);
    setDescription(findEntry(community, channelId)?.description ?? '');
  }, [isOpen, channelId, channelName, community, fields]);

  const save = async () => {
    const mark = fields.mark();
    try {
      await saveChannel(serverId, channelId, name.trim(), description);
      fields.saved(mark);
    } catch (e) {
      console.error('[diag] Failed to update channel:', e);
      toast(failureText(e, String(e), '保存失败：'));
    }
  };

  // The switch moves at once and waits for the answer before it moves again; a refusal puts it
  // back and says why.
  const flipRule = () => {
    const before = allowBots;
    setAllowBots(!before);
    return setBotRule(channelId, !before).catch((e) => {
      // A sign-out replaced the store: nothing to put back.
      if (isSessionEnded(e)) return;
      console.error('[ChannelSettings] Failed to update the bot rule:', e);
      setAllowBots(before);
      toast(failureText(e, String(e), '规则保存失败：'));
    });
  };

  // Deleting or leaving: the dialog closes once the channel is gone from here.
  const away = (work: () => Promise<boolean | void>, what: string, shown: string) => async () => {
    try {
      if ((await work()) === false) return;
    } catch (e) {
      console.error(`[ChannelSettings] Failed to ${what} channel:`, e);
      toast(failureText(e, String(e), shown));
      return;
    }
    setConfirmDelete(false);
    onClose();
  };

  return (
    <Modal isOpen={isOpen} onClose={onClose} width={700} layer={Z_ORDER.dialog} testId="channel-settings" className="cs-settings-panel" title={<ChannelHeading />}>
      <div className="cs-body">
        <SideTabs tab={tab} onTab={setTab} owner={community?.role === 'owner'} leaving={leaving} onDelete={() => setConfirmDelete(true)} onLeave={away(() => leaveChannel(serverId, channelId), 'leave', '退出频道失败：')} />
        <div className="cs-content">
          {tab === 'info' && <InfoTab name={name} description={description} onName={fields.edit(setName)} onDescription={fields.edit(setDescription)} onSave={save} />}
          {tab === 'members' && <ChannelMembersTab state={members} channelId={channelId} />}
          {tab === 'rules' && <RulesTab allowBots={allowBots} onFlip={flipRule} />}
        </div>
      </div>
      <DeleteConfirm open={confirmDelete} leaving={leaving} onCancel={() => setConfirmDelete(false)} onConfirm={away(() => deleteChannel(serverId, channelId), 'delete', '删除频道失败：')} />
    </Modal>
  );
}
