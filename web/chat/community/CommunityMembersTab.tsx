// The members tab of the community settings: the member list with its menu, and the owner's
// invitation and bot tools. Its state is the store the settings dialog keeps.
import { useEffect } from 'react';
import { Bot, CircleAlert, LoaderCircle, User, UserPlus } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { imageUrl } from '../sidebar/sidebarModel';
import { DEFAULT_IDENTITY_COLOR } from './identityGroups';
import { AddBotsDialog, InviteMemberDialog, RemoveMemberDialog } from './MemberDialogs';
import { MemberMenu } from './MemberMenu';
import {
  avatarColor,
  displayName,
  isBot,
  levelMark,
  matchingMembers,
  memberCounts,
  presenceColor,
  type CommunityMember,
} from './members';
import { useMembersTab, useMembersTabActions } from './membersTabStore';
import { BusyButton } from '../ui';

const DATABASE_HINT =
  '服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在';

function MemberRow({ member: m }: { member: CommunityMember }) {
  const { openMenu } = useMembersTabActions();
  const bot = isBot(m);
  const name = displayName(m);
  const mark = levelMark(m);
  const initial = name.charAt(0) ? name.charAt(0).toUpperCase() : <User size={18} />;
  return (
    <div
      className="cs-member"
      data-testid={`community-member-${m.user_id}`}
      onContextMenu={(e) => {
        e.preventDefault();
        openMenu(m, e.clientX, e.clientY);
      }}
    >
      <div className="cs-avatar" style={{ width: 44, height: 44, background: avatarColor(m) }}>
        {m.avatar ? <img src={imageUrl(m.avatar)} alt="" /> : bot ? <Bot size={18} /> : initial}
        {bot ? (
          <span className="cs-bot-badge">
            <Bot size={10} />
          </span>
        ) : (
          <span className="cs-dot" style={{ background: presenceColor(m.online_status) }} />
        )}
      </div>
      <div className="cs-member-text">
        <div className="cs-member-line">
          <span style={{ color: m.identity_group_color || DEFAULT_IDENTITY_COLOR }}>{name}</span>
          {mark && <span title={mark.title}>{mark.mark}</span>}
        </div>
        <div className="cs-mono">
          {m.user_id}
          {!bot && m.joined_at && ` · ${new Date(m.joined_at).toLocaleDateString('zh-CN', { month: 'short', day: 'numeric' })}`}
        </div>
      </div>
    </div>
  );
}

function MemberList({ serverId }: { serverId: string }) {
  const loading = useMembersTab((s) => s.loading);
  const error = useMembersTab((s) => s.error);
  const members = useMembersTab((s) => s.members);
  const search = useMembersTab((s) => s.search);
  const { load } = useMembersTabActions();
  if (loading) {
    return (
      <div className="cs-center">
        <LoaderCircle size={18} className="ui-spin" />
        加载中...
      </div>
    );
  }
  if (error) {
    return (
      <div className="cs-center" data-testid="members-error">
        <CircleAlert size={20} />
        <div className="cs-title">加载失败</div>
        <div className="cs-muted">{error.includes('Database error') ? DATABASE_HINT : error}</div>
        <BusyButton className="ui-button" onPress={() => load(serverId)}>
          重试
        </BusyButton>
      </div>
    );
  }
  const shown = matchingMembers(members, search);
  if (shown.length === 0) return <div className="cs-center">{search ? '未找到匹配的成员' : '暂无成员'}</div>;
  return shown.map((m) => <MemberRow key={m.user_id} member={m} />);
}

function Header({ serverId }: { serverId: string }) {
  const owner = useAppStore((s) => s.servers.find((c) => c.id === serverId)?.role === 'owner');
  const members = useMembersTab((s) => s.members);
  const { openBots, openInvite } = useMembersTabActions();
  const counts = memberCounts(members);
  return (
    <div className="cs-members-header">
      <div className="cs-counts" data-testid="community-member-counts">
        <span>{counts.online} 在线</span>
        <span>{counts.offline} 离线</span>
        {counts.bots > 0 && <span>{counts.bots} 机器人</span>}
        <span>共 {counts.total} 名</span>
      </div>
      {owner && (
        <div className="ui-actions">
          <BusyButton className="ui-button" spinner={false} onPress={openBots}>
            <Bot size={14} />
            添加机器人
          </BusyButton>
          <button type="button" className="ui-button ui-button-primary" onClick={openInvite}>
            <UserPlus size={14} />
            邀请成员
          </button>
        </div>
      )}
    </div>
  );
}

export function CommunityMembersTab({ serverId }: { serverId: string }) {
  const search = useMembersTab((s) => s.search);
  const { load, setSearch } = useMembersTabActions();

  // Loads when the tab is shown and whenever it shows another community.
  useEffect(() => {
    void load(serverId);
  }, [serverId, load]);

  return (
    <div className="cs-members">
      <Header serverId={serverId} />
      <input className="ui-input" placeholder="搜索成员..." value={search} onChange={(e) => setSearch(e.target.value)} />
      <div className="cs-member-list">
        <MemberList serverId={serverId} />
      </div>
      <MemberMenu serverId={serverId} />
      <RemoveMemberDialog serverId={serverId} />
      <InviteMemberDialog serverId={serverId} />
      <AddBotsDialog serverId={serverId} />
    </div>
  );
}
