// The settings of one community: profile, permission levels, identity groups, members and, for
// its owner, dissolving it.
import { useEffect, useState, type ReactNode } from 'react';
import { FileText, Lock, Pencil, Shield, Trash2, Users } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { AvatarPicker, BusyButton, Modal, toast } from '../ui';
import { failureText } from '../../core/failure';
import { IdentityGroupsManager } from './IdentityGroupsManager';
import { PermissionExplainer } from './PermissionExplainer';
import { imageUrl } from '../sidebar/sidebarModel';
import { dissolveCommunity, saveCommunity } from './communitySettingsRoad';
import { CommunityMembersTab } from './CommunityMembersTab';
import { MembersTabProvider, useMembersTabStore } from './membersTabStore';
import { useRecordFields } from '../../core/useRecordFields';
import './community.css';

export interface CommunitySettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
}

type Tab = 'info' | 'permissions' | 'roles' | 'members' | 'delete';

interface InfoTabProps {
  avatar: string;
  name: string;
  description: string;
  onPicture: () => void;
  onName: (name: string) => void;
  onDescription: (description: string) => void;
  onSave: () => Promise<void>;
}

function InfoTab(props: InfoTabProps) {
  return (
    <div className="cs-form">
      <div className="cs-big-avatar" data-testid="community-avatar">
        {props.avatar ? <img src={imageUrl(props.avatar)} alt="" /> : props.name.charAt(0).toUpperCase() || '?'}
        <button type="button" className="cs-pencil" title="更换头像" onClick={props.onPicture}>
          <Pencil size={12} />
        </button>
      </div>
      <div className="cs-muted">点击相机图标修改</div>
      <label className="cs-label">
        社团名称
        <input className="ui-input" value={props.name} onChange={(e) => props.onName(e.target.value)} />
      </label>
      <label className="cs-label">
        社团描述
        <textarea className="ui-input" rows={4} value={props.description} onChange={(e) => props.onDescription(e.target.value)} />
      </label>
      <BusyButton className="ui-button ui-button-primary" busyText="保存中..." spinner={false} onPress={props.onSave}>
        保存修改
      </BusyButton>
    </div>
  );
}

function DissolveTab({ onCancel, onDissolve }: { onCancel: () => void; onDissolve: () => Promise<void> }) {
  return (
    <div className="cs-dissolve">
      <div className="cs-title">
        <Trash2 size={16} />
        解散社团
      </div>
      <p>解散社团将永久删除所有频道、消息和成员数据。此操作不可逆！</p>
      <div className="ui-actions">
        <button type="button" className="ui-button" onClick={onCancel}>
          取消
        </button>
        <BusyButton className="ui-button ui-button-danger" onPress={onDissolve}>
          解散
        </BusyButton>
      </div>
    </div>
  );
}

export function CommunitySettingsDialog({ isOpen, onClose, serverId }: CommunitySettingsDialogProps) {
  const servers = useAppStore((s) => s.servers);
  const community = servers.find((s) => s.id === serverId);
  const owner = community?.role === 'owner';

  const [tab, setTab] = useState<Tab>('info');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [avatar, setAvatar] = useState('');
  const [pickerOpen, setPickerOpen] = useState(false);
  // The members tab's state outlives the tab and the dialog being closed.
  const membersTab = useMembersTabStore(serverId);

  // The inputs follow the community's record until the user edits them.
  const fields = useRecordFields(serverId);
  const edit = fields.edit;
  useEffect(() => {
    if (fields.edited()) return;
    fields.release();
    setName(community?.name ?? '');
    setDescription(community?.description ?? '');
    setAvatar(community?.icon ?? '');
  }, [community, fields]);

  const save = async () => {
    const trimmed = name.trim();
    if (!serverId || !trimmed) return;
    // An unedited description is sent exactly as it was saved; an edited one trimmed.
    const savedDescription = community?.description ?? '';
    const about = description === savedDescription ? savedDescription : description.trim();
    const mark = fields.mark();
    try {
      await saveCommunity(serverId, { name: trimmed, avatar, description: about });
      // What was typed during the save stays in the inputs.
      fields.saved(mark);
    } catch (e) {
      console.error('Failed to update server:', e);
      toast('保存失败：' + failureText(e, '请重试'));
    }
  };

  const dissolve = async () => {
    try {
      await dissolveCommunity(serverId);
      onClose();
    } catch (e) {
      console.error('[diag] Failed to delete server:', e);
      window.alert('解散失败：' + failureText(e, String(e)));
    }
  };

  const tabButton = (id: Tab, label: string, icon: ReactNode, extra = '') => (
    <button
      type="button"
      className={`cs-tab ${tab === id ? 'cs-tab-on' : ''} ${extra}`}
      data-testid={`community-tab-${id}`}
      onClick={() => setTab(id)}
    >
      {icon}
      {label}
    </button>
  );

  return (
    <Modal isOpen={isOpen} onClose={onClose} title="社团设置" size="lg" testId="community-settings" className="cs-settings-panel">
      <div className="cs-body cs-community-body">
        <div className="cs-tabs cs-w220">
          {tabButton('info', '社团资料', <FileText size={14} />)}
          {tabButton('permissions', '权限管理', <Lock size={14} />)}
          {tabButton('roles', '身份组', <Shield size={14} />)}
          {tabButton('members', '社团成员', <Users size={14} />)}
          {owner && (
            <>
              <div className="cs-divider" />
              {tabButton('delete', '解散社团', <Trash2 size={14} />, 'cs-danger')}
            </>
          )}
        </div>
        <div className="cs-content">
          {tab === 'info' && (
            <InfoTab
              avatar={avatar}
              name={name}
              description={description}
              onPicture={() => setPickerOpen(true)}
              onName={edit(setName)}
              onDescription={edit(setDescription)}
              onSave={save}
            />
          )}
          {tab === 'permissions' && (
            <div className="cs-scroll">
              <PermissionExplainer />
            </div>
          )}
          {tab === 'roles' && <IdentityGroupsManager guildId={serverId} />}
          {tab === 'members' && (
            <MembersTabProvider value={membersTab}>
              <CommunityMembersTab serverId={serverId} />
            </MembersTabProvider>
          )}
          {tab === 'delete' && owner && <DissolveTab onCancel={() => setTab('info')} onDissolve={dissolve} />}
        </div>
      </div>
      <AvatarPicker
        isOpen={pickerOpen}
        onClose={() => setPickerOpen(false)}
        onSelect={(url) => edit(setAvatar)(url)}
        currentAvatar={avatar || undefined}
      />
    </Modal>
  );
}
