import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { Bot, Search, UserPlus, X } from 'lucide-react';
import { PERMISSION_LEVEL_NAMES, groupByIdentity, type PermissionLevel } from '../core/community';
import { absoluteUrl } from '../core/absoluteUrl';
import { useAppStore, type Member } from '../core/store';
import { PERMISSION_LEVEL_EMOJI, identityNameColor } from './community/identityGroups';
import { MemberActionsMenu, type MemberFeedback } from './MemberActionsMenu';
import './memberList.css';

import { loadChannelMembers, loadDmMembers, MISSING_ACCOUNT, reloadChannelMembers, showIdentityGroup } from './memberListRoad';

export { MISSING_ACCOUNT };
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

const RELOADING: MemberFeedback['type'][] = ['removedChannel', 'removedCommunity', 'identityGroupChanged', 'permissionChanged'];

// What the column says after a menu action.
function feedbackNotice(event: MemberFeedback): Notice | null {
  switch (event.type) {
    case 'noPermission':
      return { message: '您的权限不足！', type: 'error' };
    case 'copied':
      return { message: '成员ID已复制', type: 'success' };
    case 'copyFailed':
      return { message: '复制失败', type: 'error' };
    case 'removedChannel':
      return { message: '已移出频道', type: 'success' };
    case 'removedCommunity':
      return { message: '已移出社团', type: 'success' };
    case 'identityGroupChanged':
      return { message: '身份组已更改', type: 'success' };
    case 'permissionChanged':
      return { message: '权限已更改', type: 'success' };
    case 'profile':
      return { message: '成员资料功能开发中', type: 'info' };
    case 'error':
      return { message: event.message || '操作失败', type: 'error' };
    case 'info':
      return { message: event.message || '', type: 'info' };
  }
  return null;
}

function SearchField({ value, onChange }: { value: string; onChange: (value: string) => void }) {
  return (
    <div className="member-search">
      <Search size={14} />
      <input placeholder="搜索成员" value={value} onChange={(e) => onChange(e.target.value)} />
      {value && (
        <button type="button" className="member-search-clear" title="清除" onClick={() => onChange('')}>
          <X size={14} />
        </button>
      )}
    </div>
  );
}

function MemberGroups({ grouping, onMenu }: { grouping: MemberGrouping; onMenu: (e: MouseEvent, m: Member) => void }) {
  return (
    <>
      {grouping.owner && <MemberRow member={grouping.owner} onMenu={onMenu} />}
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
            <MemberRow key={m.id} member={m} onMenu={onMenu} />
          ))}
        </div>
      ))}
    </>
  );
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

  const onFeedback = (event: MemberFeedback) => {
    const shown = feedbackNotice(event);
    if (shown) show(shown.message, shown.type);
    if (event.type === 'identityGroupChanged') showIdentityGroup(event);
    if (RELOADING.includes(event.type)) reloadChannelMembers();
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
      <SearchField value={search} onChange={setSearch} />
      <div className="member-list-body">
        {empty ? <div className="member-list-empty">{search ? '未找到匹配的成员' : '还没有成员，请添加成员'}</div> : <MemberGroups grouping={grouping} onMenu={openMenu} />}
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
