import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { Bot, Search, UserPlus, X } from 'lucide-react';
import { PERMISSION_LEVEL_NAMES, groupByIdentity, type PermissionLevel } from '../core/community';
import { absoluteUrl } from '../core/absoluteUrl';
import { useAppStore, type Member, type MemberStatus } from '../core/store';
import { PERMISSION_LEVEL_EMOJI, identityNameColor } from './community/identityGroups';
import { MemberActionsMenu, type MemberFeedback } from './MemberActionsMenu';
import { apiClient, type ChannelMemberRecord, type DmMemberRecord } from './services';
import './memberList.css';

export const MISSING_ACCOUNT = '账号不存在';
export const NOTICE_MS = 2_500;

export const STATUS_DOT_COLORS: Record<string, string> = {
  online: '#23A55A',
  busy: '#F23F43',
  idle: '#F0B232',
  invisible: '#80848E',
  offline: '#80848E',
};

const CARD_DOT_COLORS: Record<string, string> = {
  online: '#23A55A',
  busy: '#F23F43',
  idle: '#F0B232',
  invisible: '#B5BAC1',
  offline: '#5C5F66',
};

const STATUS_TEXT: Record<string, string> = { online: '在线', busy: '忙碌', idle: '离开', invisible: '隐身' };
const RANK: Record<string, number> = { online: 0, busy: 1, idle: 2 };
const presenceRank = (status: string) => RANK[status] ?? 3;
const byPresence = (list: Member[]) => [...list].sort((a, b) => presenceRank(a.status) - presenceRank(b.status));

const isGroupChat = (id: string) => id.includes('95');

export interface MemberGroup {
  key: string;
  heading: string;
  color: string;
  members: Member[];
}

export interface MemberGrouping {
  owner: Member | null;
  groups: MemberGroup[];
}

/** The owner on top, then identity groups by sort order, then the members without a group. */
export function groupMembers(members: Member[], search: string): MemberGrouping {
  const needle = search.toLowerCase();
  const kept = members.filter((m) => m.name.toLowerCase().includes(needle));
  const owner = kept.find((m) => m.permissionLevel === 5) ?? null;
  const { groups, ungrouped } = groupByIdentity(kept.filter((m) => m !== owner));
  const result = groups.map((g) => ({ key: g.key, heading: g.name, color: g.color || '#72767D', members: byPresence(g.members) }));
  if (ungrouped.length > 0) result.push({ key: '', heading: '— 未分组 —', color: '#72767D', members: byPresence(ungrouped) });
  return { owner, groups: result };
}

function channelRecord(m: ChannelMemberRecord): Member {
  const name = m.name && m.name !== 'Unknown' ? m.name : MISSING_ACCOUNT;
  const record: Member = {
    id: String(m.member_id ?? m.user_id ?? ''),
    name,
    memberType: (m.member_type || m.user_type || 'user') === 'bot' ? 'bot' : 'user',
    status: 'online',
  };
  if (m.avatar) record.avatar = m.avatar;
  if (m.permission_level !== undefined && m.permission_level !== null) record.permissionLevel = m.permission_level;
  if (m.identity_group_id !== undefined && m.identity_group_id !== null) record.identityGroupId = m.identity_group_id;
  if (m.identity_group_name) record.identityGroupName = m.identity_group_name;
  if (m.identity_group_color) record.identityGroupColor = m.identity_group_color;
  if (m.identity_group_sort_order !== undefined && m.identity_group_sort_order !== null) {
    record.identityGroupSortOrder = m.identity_group_sort_order;
  }
  return record;
}

function dmRecord(m: DmMemberRecord): Member {
  const bot = m.member_type === 'bot' || /^\d{9}$/.test(m.user_id);
  const record: Member = {
    id: m.user_id,
    name: m.name || m.username || '未知用户',
    memberType: bot ? 'bot' : 'user',
    status: bot ? 'online' : 'offline',
  };
  if (m.avatar) record.avatar = m.avatar;
  if (m.device_name) record.deviceName = m.device_name;
  return record;
}

const asStatus = (value: string | undefined, fallback: MemberStatus): MemberStatus => (value as MemberStatus) ?? fallback;

// Each load takes a number; only the newest load for the conversation still open may store
// its members, so a slow answer for a channel the user has left never replaces the open one's.
let lastLoad = 0;

function stillWanted(load: number, channelId: string): boolean {
  return load === lastLoad && useAppStore.getState().currentChannelId === channelId;
}

async function loadChannelMembers(channelId: string, groupChat: boolean): Promise<void> {
  const load = ++lastLoad;
  let list: ChannelMemberRecord[];
  try {
    const answer = await apiClient.getChannelMembers(channelId);
    list = Array.isArray(answer) ? answer : [];
  } catch (error) {
    if (groupChat) console.error('[MemberList] Failed to load group chat members:', error);
    else console.error('[DEBUG] Failed to load channel members:', error);
    return;
  }
  const store = useAppStore.getState();
  store.setMemberAvatars(
    channelId,
    list.map((m) => ({ user_id: String(m.member_id ?? m.user_id ?? ''), avatar: m.avatar })),
  );
  let records = list.map(channelRecord);
  const userIds = records.filter((m) => m.memberType !== 'bot').map((m) => m.id);
  const bots = store.botOnlineStatuses;
  const withBotStatus = (m: Member): Member => (m.memberType === 'bot' ? { ...m, status: bots[m.id] ?? 'offline' } : m);
  if (userIds.length > 0) {
    try {
      const statuses = (await apiClient.batchGetOnlineStatus(userIds)) ?? {};
      records = records.map((m) => (m.memberType === 'bot' ? withBotStatus(m) : { ...m, status: asStatus(statuses[m.id], 'offline') }));
    } catch (error) {
      // Without presence nobody is claimed online: users show offline, bots their known state.
      console.warn('[MemberList] Failed to load member presence:', error);
      records = records.map((m) => (m.memberType === 'bot' ? withBotStatus(m) : { ...m, status: 'offline' }));
    }
  } else {
    records = records.map(withBotStatus);
  }
  records = records.map((m) => (m.name === MISSING_ACCOUNT ? { ...m, status: 'offline' } : m));
  if (stillWanted(load, channelId)) useAppStore.getState().setMembers(records);
}

async function loadDmMembers(conversationId: string): Promise<void> {
  const load = ++lastLoad;
  let records: Member[];
  try {
    const answer = await apiClient.getDmChannelMembers(conversationId);
    records = (Array.isArray(answer) ? answer : []).map(dmRecord);
  } catch (error) {
    console.error('[MemberList] Failed to load DM members:', error);
    return;
  }
  const userIds = records.filter((m) => m.memberType !== 'bot').map((m) => m.id);
  let statuses: Record<string, string> = {};
  if (userIds.length > 0) {
    try {
      statuses = (await apiClient.batchGetOnlineStatus(userIds)) ?? {};
    } catch (error) {
      console.error('[MemberList] Failed to resolve DM user status:', error);
    }
  }
  const bots = useAppStore.getState().botOnlineStatuses;
  records = records.map((m) =>
    m.memberType === 'bot' ? { ...m, status: bots[m.id] ?? 'offline' } : { ...m, status: asStatus(statuses[m.id], 'offline') },
  );
  const store = useAppStore.getState();
  store.setMemberAvatars(conversationId, records.map((m) => ({ user_id: m.id, avatar: m.avatar })));
  if (stillWanted(load, conversationId)) store.setMembers(records);
}

interface Notice {
  message: string;
  type: 'success' | 'error' | 'info';
}

function MemberAvatar({ member, size }: { member: Member; size: number }) {
  const style = { width: size, height: size };
  if (member.avatar) return <img className="member-avatar" style={style} src={absoluteUrl(member.avatar)} alt="" />;
  return (
    <span className="member-avatar member-avatar-letter" style={style}>
      {member.memberType === 'bot' ? <Bot size={size * 0.55} /> : member.name ? member.name[0].toUpperCase() : '?'}
    </span>
  );
}

function MemberRow({ member, onMenu }: { member: Member; onMenu: (e: MouseEvent, m: Member) => void }) {
  const missing = member.name === MISSING_ACCOUNT;
  const level = member.permissionLevel;
  return (
    <div
      className={missing ? 'member-row missing' : 'member-row'}
      data-testid="member-row"
      data-member-id={member.id}
      onClick={() => {
        if (missing) return;
        window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: member.name, id: member.id } }));
      }}
      onContextMenu={(e) => {
        e.preventDefault();
        onMenu(e, member);
      }}
    >
      <span className="member-avatar-wrap">
        <MemberAvatar member={member} size={32} />
        <span className="member-dot" data-testid="member-dot" style={{ background: STATUS_DOT_COLORS[member.status] ?? STATUS_DOT_COLORS.offline }} />
      </span>
      {missing ? (
        <span className="member-name-block">
          <code className="member-missing-id">{member.id}</code>
          <span className="member-missing">{MISSING_ACCOUNT}</span>
        </span>
      ) : (
        <span className="member-name" style={{ color: identityNameColor(member.identityGroupColor, member.status !== 'offline') }}>
          {member.name}
        </span>
      )}
      {!missing && (
        <span className="member-marks">
          {member.memberType === 'bot' && <Bot size={14} className="member-bot-mark" data-testid="member-bot-mark" />}
          {level !== undefined && PERMISSION_LEVEL_EMOJI[level] && (
            <span className="member-level" title={PERMISSION_LEVEL_NAMES[level as PermissionLevel]}>
              {PERMISSION_LEVEL_EMOJI[level]}
            </span>
          )}
        </span>
      )}
    </div>
  );
}

function DmProfileCard({ conversationId }: { conversationId: string }) {
  const members = useAppStore((s) => s.members);
  const selfId = useAppStore((s) => s.serverUser?.id);
  const conversation = useAppStore((s) => s.dmChannels.find((c) => c.id === conversationId));
  const member = members.find((m) => m.id !== selfId) ?? members[0];
  if (!member && !conversation) {
    return <div className="member-card-loading">加载中...</div>;
  }
  const shown: Member = {
    id: member?.id ?? conversation?.friendId ?? '',
    name: member?.name || conversation?.friendName || '未知',
    memberType: member?.memberType ?? 'user',
    status: member?.status ?? 'offline',
    avatar: member?.avatar ?? conversation?.avatar,
  };
  const bot = shown.memberType === 'bot';
  return (
    <div className="member-card" data-testid="dm-profile-card">
      <div className="member-card-heading">资料卡</div>
      <span className="member-avatar-wrap member-card-avatar">
        <MemberAvatar member={shown} size={80} />
        <span className="member-dot member-card-dot" style={{ background: CARD_DOT_COLORS[shown.status] ?? CARD_DOT_COLORS.offline }} />
      </span>
      <div className="member-card-name">{shown.name}</div>
      <span className={bot ? 'member-card-badge bot' : 'member-card-badge'}>{bot ? '机器人' : '用户'}</span>
      <div className="member-card-status">{STATUS_TEXT[shown.status] ?? '离线'}</div>
      <div className="member-card-line" />
      <dl className="member-card-rows">
        <dt>用户 ID</dt>
        <dd>{shown.id}</dd>
        <dt>类型</dt>
        <dd>{bot ? 'AI 机器人' : '普通用户'}</dd>
        {bot && member?.deviceName && (
          <>
            <dt>所在电脑</dt>
            <dd>{member.deviceName}</dd>
          </>
        )}
      </dl>
    </div>
  );
}

export interface MemberListProps {
  onAddMembers?: () => void;
  className?: string;
}

export function MemberList({ onAddMembers, className }: MemberListProps) {
  const members = useAppStore((s) => s.members);
  const open = useAppStore((s) => s.memberSidebarOpen);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const dmMode = useAppStore((s) => s.dmMode);
  const membersVersion = useAppStore((s) => s.membersVersion);

  const [search, setSearch] = useState('');
  const [menu, setMenu] = useState<{ member: Member; x: number; y: number } | null>(null);
  const [notice, setNotice] = useState<Notice | null>(null);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  useEffect(() => {
    if (dmMode || !currentServerId || !currentChannelId) return;
    void loadChannelMembers(currentChannelId, false);
  }, [dmMode, currentServerId, currentChannelId, membersVersion]);

  useEffect(() => {
    if (!dmMode || !currentChannelId) return;
    if (isGroupChat(currentChannelId)) void loadChannelMembers(currentChannelId, true);
    else void loadDmMembers(currentChannelId);
  }, [dmMode, currentChannelId, membersVersion]);

  useEffect(() => () => void (noticeTimer.current && clearTimeout(noticeTimer.current)), []);

  const grouping = useMemo(() => groupMembers(members, search), [members, search]);

  const show = useCallback((message: string, type: Notice['type']) => {
    if (noticeTimer.current) clearTimeout(noticeTimer.current);
    setNotice({ message, type });
    noticeTimer.current = setTimeout(() => setNotice(null), NOTICE_MS);
  }, []);

  const reload = () => {
    const s = useAppStore.getState();
    if (!s.dmMode && s.currentServerId && s.currentChannelId) void loadChannelMembers(s.currentChannelId, false);
  };

  const onFeedback = (event: MemberFeedback) => {
    switch (event.type) {
      case 'noPermission':
        return show('您的权限不足！', 'error');
      case 'copied':
        return show('成员ID已复制', 'success');
      case 'copyFailed':
        return show('复制失败', 'error');
      case 'removedChannel':
        show('已移出频道', 'success');
        return reload();
      case 'removedCommunity':
        show('已移出社团', 'success');
        return reload();
      case 'identityGroupChanged': {
        show('身份组已更改', 'success');
        if (event.identityGroupColor && event.memberId) {
          const s = useAppStore.getState();
          s.setMembers(
            s.members.map((m) =>
              m.id === event.memberId
                ? {
                    ...m,
                    identityGroupId: event.identityGroupId,
                    identityGroupName: event.identityGroupName,
                    identityGroupColor: event.identityGroupColor,
                  }
                : m,
            ),
          );
        }
        return reload();
      }
      case 'permissionChanged':
        show('权限已更改', 'success');
        return reload();
      case 'profile':
        return show('成员资料功能开发中', 'info');
      case 'error':
        return show(event.message || '操作失败', 'error');
      case 'info':
        return show(event.message || '', 'info');
    }
  };

  if (!open) return null;
  const columnClass = `member-list ${className ?? 'member-list-default'}`;

  if (dmMode && currentChannelId && !isGroupChat(currentChannelId)) {
    return (
      <aside className={columnClass} data-testid="member-list">
        <DmProfileCard conversationId={currentChannelId} />
      </aside>
    );
  }

  const openMenu = (e: MouseEvent, member: Member) => setMenu({ member, x: e.clientX, y: e.clientY });
  const empty = !grouping.owner && grouping.groups.length === 0;

  return (
    <aside className={columnClass} data-testid="member-list">
      <div className="member-list-header">
        <span className="member-list-title">成员列表</span>
        <button type="button" className="member-list-add" title="增加成员" onClick={() => onAddMembers?.()}>
          <UserPlus size={16} />
        </button>
      </div>
      <div className="member-search">
        <Search size={14} />
        <input placeholder="搜索成员" value={search} onChange={(e) => setSearch(e.target.value)} />
        {search && (
          <button type="button" className="member-search-clear" title="清除" onClick={() => setSearch('')}>
            <X size={14} />
          </button>
        )}
      </div>
      <div className="member-list-body">
        {empty ? (
          <div className="member-list-empty">{search ? '未找到匹配的成员' : '还没有成员，请添加成员'}</div>
        ) : (
          <>
            {grouping.owner && <MemberRow member={grouping.owner} onMenu={openMenu} />}
            {grouping.groups.map((group) => (
              <div key={group.key || 'ungrouped'} className="member-group" data-testid="member-group">
                <div className="member-group-heading">
                  <span className="member-group-line" style={{ background: group.color }} />
                  <span className="member-group-name" data-testid="member-group-name">
                    {group.heading}
                  </span>
                  <span className="member-group-line" style={{ background: group.color }} />
                </div>
                {group.members.map((m) => (
                  <MemberRow key={m.id} member={m} onMenu={openMenu} />
                ))}
              </div>
            ))}
          </>
        )}
      </div>
      {notice && (
        <div className={`member-notice ${notice.type}`} data-testid="member-notice">
          {notice.message}
        </div>
      )}
      {menu && (
        <>
          <div className="member-menu-catcher" data-testid="member-menu-catcher" onClick={() => setMenu(null)} />
          <MemberActionsMenu x={menu.x} y={menu.y} member={menu.member} onClose={() => setMenu(null)} onFeedback={onFeedback} />
        </>
      )}
    </aside>
  );
}
