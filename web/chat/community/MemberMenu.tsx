// The menu of a member row and the popups its entries open beside it.
import { Copy, UserMinus } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { Z_ORDER } from '../ui';
import { communityLevel } from '../sidebar/sidebarModel';
import { copyText } from '../../core/clipboard';
import { ChangeIdentityGroupPopup, ChangePermissionPopup, JoinChannelsPopup } from './MemberActionPopups';
import { displayName } from './members';
import { useMembersTab, useMembersTabActions } from './membersTabStore';

const SUB_PANELS = [
  ['addChannel', '加入频道'],
  ['identityGroup', '更改身份组'],
  ['permission', '更改权限'],
] as const;

function MenuBox() {
  const menu = useMembersTab((s) => s.menu)!;
  const ownId = useAppStore((s) => s.serverUser?.id);
  const { closeMenu, openSubPanel, askRemoval } = useMembersTabActions();
  const { member } = menu;
  const removable = member.role !== 'owner' && member.user_id !== ownId;
  return (
    <>
      <div className="cs-catcher" style={{ zIndex: Z_ORDER.contextMenu }} data-testid="community-menu-catcher" onClick={closeMenu} />
      <div
        className="cs-member-menu"
        role="menu"
        data-testid="community-member-menu"
        style={{
          left: Math.min(menu.x, window.innerWidth - 180),
          top: Math.min(menu.y, window.innerHeight - 250),
          zIndex: Z_ORDER.contextMenu,
        }}
      >
        <div className="cs-menu-head">
          <div>{displayName(member)}</div>
          <div className="cs-mono">{member.user_id}</div>
        </div>
        {SUB_PANELS.map(([panel, label]) => (
          <button key={panel} type="button" className="cs-menu-item" onClick={() => openSubPanel(panel)}>
            {label}
          </button>
        ))}
        <button
          type="button"
          className="cs-menu-item"
          onClick={() => {
            void copyText(member.user_id);
            closeMenu();
          }}
        >
          <Copy size={12} />
          复制成员ID
        </button>
        {removable && (
          <>
            <div className="cs-divider" />
            <button
              type="button"
              className="cs-menu-item cs-danger"
              onClick={() => {
                askRemoval(member);
                closeMenu();
              }}
            >
              <UserMinus size={12} />
              移出社团
            </button>
          </>
        )}
      </div>
    </>
  );
}

export function MemberMenu({ serverId }: { serverId: string }) {
  const menu = useMembersTab((s) => s.menu);
  const subPanel = useMembersTab((s) => s.subPanel);
  const operatorLevel = useAppStore((s) => {
    const community = s.servers.find((c) => c.id === serverId);
    return community ? communityLevel(community) : 2;
  });
  const { closeMenu, load } = useMembersTabActions();
  if (!menu) return null;
  if (!subPanel) return <MenuBox />;
  const popup = { member: menu.member, guildId: serverId, x: menu.x, y: menu.y, onClose: closeMenu, onDone: () => void load(serverId) };
  if (subPanel === 'addChannel') return <JoinChannelsPopup {...popup} />;
  if (subPanel === 'identityGroup') return <ChangeIdentityGroupPopup {...popup} />;
  return <ChangePermissionPopup {...popup} operatorLevel={operatorLevel} />;
}
