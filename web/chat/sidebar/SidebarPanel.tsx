import { useAppStore } from '../../core/store';
import { ConversationList } from '../ConversationList';
import { ChannelTree } from './ChannelTree';
import { menuOpener } from './SidebarMenu';
import { useSidebarActions } from './sidebarStore';
import { useCurrentServer } from './selection';

const openSettings = (section: string) => () => useAppStore.getState().setUserSettingsOpen(true, section);

// The panel beside the rail: a header with the community's name, then its tree, or the
// conversations in the conversations mode.
export function SidebarPanel() {
  const dmMode = useAppStore((s) => s.dmMode);
  const serverId = useAppStore((s) => s.currentServerId);
  const server = useCurrentServer();
  const { openDialog, openMenu } = useSidebarActions();
  return (
    <div className={dmMode ? 'sb-panel sb-panel-wide' : 'sb-panel'}>
      <div
        className="sb-panel-header"
        data-testid="sidebar-header"
        onClick={() => openDialog({ kind: 'serverSettings' })}
        onContextMenu={menuOpener((x, y) => serverId && openMenu({ x, y, id: serverId, kind: 'server' }))}
      >
        {dmMode ? '消息' : server?.name}
      </div>
      <div className="sb-panel-body">
        {dmMode ? (
          <ConversationList
            onOpenAddFriend={() => openDialog({ kind: 'addFriend' })}
            onOpenBotManager={openSettings('bots')}
            onOpenCustomerService={openSettings('support')}
          />
        ) : (
          <ChannelTree />
        )}
      </div>
    </div>
  );
}
