// The members tab of the channel settings: counts, search, the members by identity group, and
// the member menu on a right click.
import { useState, type MouseEvent } from 'react';
import { Bot, LoaderCircle, Users } from 'lucide-react';
import { PERMISSION_LEVEL_NAMES } from '../../core/community';
import { MemberActionsMenu } from '../MemberActionsMenu';
import { DEFAULT_IDENTITY_COLOR, PERMISSION_LEVEL_EMOJI } from './identityGroups';
import { imageUrl } from '../sidebar/sidebarModel';
import { shownGroups, type ChannelMember, type MemberGroup } from './channelMembers';
import type { ChannelMembersState } from './channelSettingsState';

const RELOADING_FEEDBACK = ['removedChannel', 'identityGroupChanged', 'permissionChanged'];

function LevelMark({ member: m, owner }: { member: ChannelMember; owner: boolean }) {
  if (owner) return <span title="团主">👑</span>;
  const level = m.permissionLevel as keyof typeof PERMISSION_LEVEL_NAMES | undefined;
  if (!level || !PERMISSION_LEVEL_EMOJI[level]) return null;
  return <span title={PERMISSION_LEVEL_NAMES[level]}>{PERMISSION_LEVEL_EMOJI[level]}</span>;
}

function MemberRow({ member: m, owner, onMenu }: { member: ChannelMember; owner: boolean; onMenu: (e: MouseEvent, m: ChannelMember) => void }) {
  return (
    <div className="cs-member" data-testid={`channel-member-${m.id}`} onContextMenu={(e) => onMenu(e, m)}>
      <div className="cs-avatar" style={{ width: 40, height: 40 }}>
        {m.avatar ? <img src={imageUrl(m.avatar)} alt="" /> : m.memberType === 'bot' ? <Bot size={18} /> : m.name.charAt(0).toUpperCase() || '?'}
        <span className="cs-dot" style={{ background: m.status === 'online' ? '#22c55e' : '#9ca3af' }} />
      </div>
      <div className="cs-member-text">
        <div className="cs-member-line">
          <span style={{ color: m.identityGroupColor || DEFAULT_IDENTITY_COLOR }}>{m.name}</span>
          {m.memberType === 'bot' && <Bot size={12} />}
          <LevelMark member={m} owner={owner} />
        </div>
        <div className="cs-mono">{m.id}</div>
      </div>
    </div>
  );
}

function GroupBlock({ group: g, onMenu }: { group: MemberGroup; onMenu: (e: MouseEvent, m: ChannelMember) => void }) {
  const color = g.color || '#72767D';
  return (
    <div className="cs-group" data-testid={`member-group-${g.key}`}>
      {g.name !== null && (
        <div className="cs-group-heading" style={{ color }}>
          <span className="cs-short-line" style={{ background: color }} />
          {g.name}
          <span className="cs-short-line" style={{ background: color }} />
        </div>
      )}
      {g.members.map((m) => (
        <MemberRow key={m.id} member={m} owner={g.name === null} onMenu={onMenu} />
      ))}
    </div>
  );
}

type MenuAt = { member: ChannelMember; x: number; y: number };

function MemberMenuLayer({ menu, channelId, onClose, onChanged }: { menu: MenuAt; channelId: string; onClose: () => void; onChanged: () => void }) {
  return (
    <div
      className="cs-catcher"
      data-testid="member-menu-catcher"
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      <div onClick={(e) => e.stopPropagation()}>
        <MemberActionsMenu
          x={menu.x}
          y={menu.y}
          member={menu.member}
          channelId={channelId}
          onClose={onClose}
          onFeedback={(feedback) => {
            if (RELOADING_FEEDBACK.includes(feedback.type)) onChanged();
            onClose();
          }}
        />
      </div>
    </div>
  );
}

export function ChannelMembersTab({ state, channelId }: { state: ChannelMembersState; channelId: string }) {
  const { members, loading, search, setSearch, reload } = state;
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const online = members.filter((m) => m.status === 'online').length;
  const groups = shownGroups(members, search);
  const openMenu = (e: MouseEvent, member: ChannelMember) => {
    e.preventDefault();
    setMenu({ member, x: e.clientX, y: e.clientY });
  };
  return (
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
        groups.map((g) => <GroupBlock key={g.key} group={g} onMenu={openMenu} />)
      )}
      {menu && <MemberMenuLayer menu={menu} channelId={channelId} onClose={() => setMenu(null)} onChanged={() => void reload()} />}
    </div>
  );
}
