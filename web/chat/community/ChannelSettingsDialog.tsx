// Settings of one channel (or category) of a community: name and topic, members, rules, and
// deleting or leaving it.
import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { Bot, Hash, LoaderCircle, LogOut, ScrollText, Trash2, Users } from 'lucide-react';
import { useAppStore, type ChannelEntry, type Member, type Server } from '../../core/store';
import { PERMISSION_LEVEL_NAMES, groupByIdentity } from '../../core/community';
import { BusyButton, Modal, toast, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
import { apiClient } from '../../core/api';
import { MemberActionsMenu } from '../MemberActionsMenu';
import { DEFAULT_IDENTITY_COLOR, PERMISSION_LEVEL_EMOJI } from './identityGroups';
import { firstChannelId, imageUrl } from '../sidebar/sidebarModel';
import { failureText } from '../../core/failure';
import { isSessionEnded, recover, useOpeningScope } from '../../core/session';
import { useRecordFields } from '../../core/useRecordFields';
import './community.css';

export interface ChannelSettingsDialogProps {
  isOpen: boolean;
  onClose: () => void;
  serverId: string;
  channelId: string;
  channelName: string;
}

// A channel member as the workspace lists it.
// A member as the channel's member list reads it: the status as the service sent it.
export type ChannelMember = Omit<Member, 'status' | 'deviceName'> & { status: string };

export interface MemberGroup {
  key: string;
  name: string | null; // null: the owners, shown without a heading
  color?: string;
  members: ChannelMember[];
}

type Tab = 'info' | 'members' | 'rules';

/** Channel members of a `getChannelMembers` answer. */
export function toChannelMembers(answer: unknown): ChannelMember[] {
  const data = (answer as { data?: unknown } | null)?.data;
  const rows = data !== undefined ? data : answer;
  if (!Array.isArray(rows)) return [];
  return (rows as Record<string, any>[]).map((r) => ({
    id: r.member_id ?? r.user_id,
    name: r.name && r.name !== 'Unknown' ? r.name : r.username || '未知',
    memberType: (r.member_type ?? r.user_type) === 'bot' ? 'bot' : 'user',
    status: r.online_status || 'offline',
    avatar: r.avatar,
    permissionLevel: r.permission_level,
    identityGroupId: r.identity_group_id,
    identityGroupName: r.identity_group_name,
    identityGroupColor: r.identity_group_color,
    identityGroupSortOrder: r.identity_group_sort_order,
  }));
}

const STATUS_RANK: Record<string, number> = { online: 0, busy: 1 };
const byStatus = (a: ChannelMember, b: ChannelMember) => (STATUS_RANK[a.status] ?? 2) - (STATUS_RANK[b.status] ?? 2);

/** Owners first without a heading, then identity groups by sort order, then "未分组". */
export function groupMembers(members: readonly ChannelMember[]): MemberGroup[] {
  const owners = members.filter((m) => m.permissionLevel === 5);
  const rest = members.filter((m) => m.permissionLevel !== 5);
  const { groups, ungrouped } = groupByIdentity(rest);
  if (ungrouped.length > 0) groups.push({ key: '__none__', name: '未分组', members: ungrouped });
  for (const g of groups) g.members = [...g.members].sort(byStatus);
  return [...(owners.length > 0 ? [{ key: '__owners__', name: null, members: owners }] : []), ...groups];
}

function findEntry(server: Server | undefined, id: string): ChannelEntry | undefined {
  for (const entry of server?.channels ?? []) {
    if (entry.id === id) return entry;
    const inner = entry.channels?.find((c) => c.id === id);
    if (inner) return inner;
  }
  return undefined;
}

// After the current channel went away: the first other top-level group channel, else the first
// channel the tree shows, so the view never stays on a channel that is gone.
function selectFallback(serverId: string, goneId: string): void {
  const store = useAppStore.getState();
  if (store.currentChannelId !== goneId) return;
  const server = store.servers.find((s) => s.id === serverId);
  const next = server?.channels.find((e) => e.type === 'group' && e.id !== goneId);
  const rest = server && { ...server, channels: server.channels.filter((e) => e.id !== goneId) };
  store.setCurrentChannel(next?.id ?? firstChannelId(rest) ?? null);
}

export function ChannelSettingsDialog({ isOpen, onClose, serverId, channelId, channelName }: ChannelSettingsDialogProps) {
  const servers = useAppStore((s) => s.servers);
  const rules = useAppStore((s) => s.channelBotRules);
  const community = servers.find((s) => s.id === serverId);
  const owner = community?.role === 'owner';

  const [tab, setTab] = useState<Tab>('info');
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const [confirmDelete, setConfirmDelete] = useState(false);
  // Deleting and leaving the channel wait for their answer; either keeps the other from starting.
  const leaving = useBusy();
  const [allowBots, setAllowBots] = useState(true);
  const [members, setMembers] = useState<ChannelMember[]>([]);
  const [loading, setLoading] = useState(false);
  const [search, setSearch] = useState('');
  const [memberMenu, setMemberMenu] = useState<{ member: ChannelMember; x: number; y: number } | null>(null);

  // The inputs follow the channel's record until the user edits them in this opening.
  const fields = useRecordFields(channelId);
  const opening = useOpeningScope(isOpen, 'channel settings');
  useEffect(() => {
    if (!isOpen) {
      fields.release();
      return;
    }
    if (fields.edited()) return;
    setName(channelName);
    setDescription(findEntry(community, channelId)?.description ?? '');
  }, [isOpen, channelId, channelName, community, fields]);

  useEffect(() => {
    setAllowBots(rules[channelId]?.allowBotAtMembers ?? true);
  }, [channelId, rules, isOpen]);

  // The list belongs to the opening and the channel it was asked for.
  const loadMembers = async () => {
    const api = apiClient.in(opening());
    const id = channelId;
    setLoading(true);
    let list: ChannelMember[];
    try {
      list = toChannelMembers(await recover(api.getChannelMembers(id), () => []));
    } catch {
      // Closed before the answer: the next opening asks again.
      loaded.current = null;
      return;
    }
    if (loaded.current?.channelId !== id) return;
    setMembers(list);
    setLoading(false);
  };

  // Loads when the members tab is chosen or shows another channel; a reopening alone keeps the list.
  const loaded = useRef<{ tab: Tab; channelId: string } | null>(null);
  useEffect(() => {
    if (!isOpen) return;
    const last = loaded.current;
    loaded.current = { tab, channelId };
    if (tab === 'members' && (last?.tab !== 'members' || last.channelId !== channelId)) void loadMembers();
  }, [isOpen, tab, channelId]);

  const save = async () => {
    const trimmed = name.trim();
    const mark = fields.mark();
    try {
      await apiClient.updateChannel(channelId, { name: trimmed, description });
      fields.saved(mark);
      const store = useAppStore.getState();
      store.renameChannel(serverId, channelId, trimmed);
      store.setChannelDescription(serverId, channelId, description);
    } catch (e) {
      console.error('[diag] Failed to update channel:', e);
      toast(failureText(e, String(e), '保存失败：'));
    }
  };

  // The switch moves at once and waits for the answer before it moves again; a refusal puts it
  // and the stored rule back and says why.
  const flipRule = () => {
    const before = allowBots;
    const next = !before;
    const id = channelId;
    setAllowBots(next);
    useAppStore.getState().setChannelBotRule(id, { allowBotAtMembers: next });
    return apiClient.updateChannel(id, { allow_bot_at_members: next }).catch((e) => {
      // A sign-out replaced the store: nothing to put back.
      if (isSessionEnded(e)) return;
      console.error('[ChannelSettings] Failed to update the bot rule:', e);
      useAppStore.getState().setChannelBotRule(id, { allowBotAtMembers: before });
      setAllowBots(before);
      toast(failureText(e, String(e), '规则保存失败：'));
    });
  };

  const deleteChannel = async () => {
    try {
      await apiClient.deleteChannel(channelId);
    } catch (e) {
      console.error('[ChannelSettings] Failed to delete channel:', e);
      toast(failureText(e, String(e), '删除频道失败：'));
      return;
    }
    setConfirmDelete(false);
    useAppStore.getState().deleteChannel(serverId, channelId);
    selectFallback(serverId, channelId);
    onClose();
  };

  const leaveChannel = async () => {
    const user = useAppStore.getState().serverUser;
    if (!user) return;
    try {
      await apiClient.removeChannelMember(channelId, user.id);
    } catch (e) {
      console.error('[ChannelSettings] Failed to leave channel:', e);
      toast(failureText(e, String(e), '退出频道失败：'));
      return;
    }
    selectFallback(serverId, channelId);
    onClose();
  };

  const online = members.filter((m) => m.status === 'online').length;
  const needle = search.toLowerCase();
  const shown = members.filter((m) => m.name.toLowerCase().includes(needle));
  const groups = groupMembers(shown);

  const openMemberMenu = (e: MouseEvent, member: ChannelMember) => {
    e.preventDefault();
    setMemberMenu({ member, x: e.clientX, y: e.clientY });
  };

  const renderMember = (m: ChannelMember, ownerGroup: boolean) => {
    const level = m.permissionLevel as keyof typeof PERMISSION_LEVEL_NAMES | undefined;
    const mark = ownerGroup ? (
      <span title="团主">👑</span>
    ) : level && PERMISSION_LEVEL_EMOJI[level] ? (
      <span title={PERMISSION_LEVEL_NAMES[level]}>{PERMISSION_LEVEL_EMOJI[level]}</span>
    ) : null;
    return (
      <div key={m.id} className="cs-member" data-testid={`channel-member-${m.id}`} onContextMenu={(e) => openMemberMenu(e, m)}>
        <div className="cs-avatar" style={{ width: 40, height: 40 }}>
          {m.avatar ? (
            <img src={imageUrl(m.avatar)} alt="" />
          ) : m.memberType === 'bot' ? (
            <Bot size={18} />
          ) : (
            m.name.charAt(0).toUpperCase() || '?'
          )}
          <span className="cs-dot" style={{ background: m.status === 'online' ? '#22c55e' : '#9ca3af' }} />
        </div>
        <div className="cs-member-text">
          <div className="cs-member-line">
            <span style={{ color: m.identityGroupColor || DEFAULT_IDENTITY_COLOR }}>{m.name}</span>
            {m.memberType === 'bot' && <Bot size={12} />}
            {mark}
          </div>
          <div className="cs-mono">{m.id}</div>
        </div>
      </div>
    );
  };

  return (
    <Modal
      isOpen={isOpen}
      onClose={onClose}
      width={700}
      layer={Z_ORDER.dialog}
      testId="channel-settings"
      className="cs-settings-panel"
      title={
        <>
          <Hash size={18} />
          <span>频道设置</span>
        </>
      }
    >
      <div className="cs-body">
        <div className="cs-tabs cs-w200">
          <button type="button" className={tab === 'info' ? 'cs-tab cs-tab-on' : 'cs-tab'} onClick={() => setTab('info')}>
            <Hash size={14} />
            频道资料
          </button>
          <button type="button" className={tab === 'members' ? 'cs-tab cs-tab-on' : 'cs-tab'} onClick={() => setTab('members')}>
            <Users size={14} />
            频道成员
          </button>
          <button type="button" className={tab === 'rules' ? 'cs-tab cs-tab-on' : 'cs-tab'} onClick={() => setTab('rules')}>
            <ScrollText size={14} />
            规则管理
          </button>
          <div className="cs-divider" />
          {owner ? (
            <button type="button" className="cs-tab cs-danger" onClick={() => setConfirmDelete(true)}>
              <Trash2 size={14} />
              删除频道
            </button>
          ) : (
            <BusyButton className="cs-tab cs-danger" busy={leaving} spinner={false} onPress={leaveChannel}>
              <LogOut size={14} />
              退出频道
            </BusyButton>
          )}
        </div>
        <div className="cs-content">
          {tab === 'info' && (
            <div className="cs-form">
              <div className="cs-name-line">
                <Hash size={16} />
                {name}
              </div>
              <label className="cs-label">
                频道名称
                <input className="ui-input" value={name} onChange={(e) => fields.edit(setName)(e.target.value)} />
              </label>
              <label className="cs-label">
                主题规则描述
                <textarea
                  className="ui-input"
                  rows={5}
                  placeholder="描述此频道的主题和规则..."
                  value={description}
                  onChange={(e) => fields.edit(setDescription)(e.target.value)}
                />
              </label>
              <BusyButton className="ui-button ui-button-primary" busyText="保存中..." spinner={false} disabled={!name.trim()} onPress={save}>
                保存修改
              </BusyButton>
            </div>
          )}
          {tab === 'members' && (
            <div className="cs-members">
              <div className="cs-counts" data-testid="channel-member-counts">
                <span>{online} 在线</span>
                <span>{members.length - online} 离线</span>
                <span>共 {members.length} 名</span>
              </div>
              <input className="ui-input" placeholder="搜索成员" value={search} onChange={(e) => setSearch(e.target.value)} />
              {loading ? (
                <div className="cs-center">
                  <LoaderCircle size={18} className="ui-spin" />
                </div>
              ) : groups.length === 0 ? (
                <div className="cs-center">
                  <Users size={20} />
                  {search ? '未找到' : '暂无成员'}
                </div>
              ) : (
                groups.map((g) => (
                  <div key={g.key} className="cs-group" data-testid={`member-group-${g.key}`}>
                    {g.name !== null && (
                      <div className="cs-group-heading" style={{ color: g.color || '#72767D' }}>
                        <span className="cs-short-line" style={{ background: g.color || '#72767D' }} />
                        {g.name}
                        <span className="cs-short-line" style={{ background: g.color || '#72767D' }} />
                      </div>
                    )}
                    {g.members.map((m) => renderMember(m, g.name === null))}
                  </div>
                ))
              )}
            </div>
          )}
          {tab === 'rules' && (
            <div className="cs-form">
              <h3 className="cs-subtitle">规则管理</h3>
              <div className="cs-setting">
                <div>
                  <div>允许机器人 @ 其他机器人</div>
                  <div className="cs-muted">开启后，群聊中的机器人可以 @ 提及其他机器人</div>
                </div>
                <BusyButton
                  role="switch"
                  aria-checked={allowBots}
                  className={allowBots ? 'cs-switch cs-switch-on' : 'cs-switch'}
                  data-testid="bot-rule-switch"
                  spinner={false}
                  onPress={flipRule}
                >
                  <span className="cs-knob" />
                </BusyButton>
              </div>
            </div>
          )}
        </div>
      </div>
      <Modal
        isOpen={confirmDelete}
        onClose={() => setConfirmDelete(false)}
        role="alertdialog"
        width={400}
        layer={Z_ORDER.confirmDialog}
        testId="channel-delete-overlay"
        title="删除频道"
        footer={
          <>
            <button type="button" className="ui-button" onClick={() => setConfirmDelete(false)}>
              取消
            </button>
            <BusyButton className="ui-button ui-button-danger" busy={leaving} onPress={deleteChannel}>
              确认删除
            </BusyButton>
          </>
        }
      >
        <p>删除后将无法恢复频道及其所有消息。此操作不可逆！</p>
      </Modal>
      {memberMenu && (
        <div
          className="cs-catcher"
          data-testid="member-menu-catcher"
          onClick={(e) => {
            e.stopPropagation();
            setMemberMenu(null);
          }}
        >
          <div onClick={(e) => e.stopPropagation()}>
            <MemberActionsMenu
              x={memberMenu.x}
              y={memberMenu.y}
              member={memberMenu.member}
              channelId={channelId}
              onClose={() => setMemberMenu(null)}
              onFeedback={(feedback) => {
                if (['removedChannel', 'identityGroupChanged', 'permissionChanged'].includes(feedback.type)) void loadMembers();
                setMemberMenu(null);
              }}
            />
          </div>
        </div>
      )}
    </Modal>
  );
}
