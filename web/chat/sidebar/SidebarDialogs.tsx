// Every dialog the sidebar opens, each drawn while the sidebar's store says it is open.
import { useEffect, useRef } from 'react';
import { useAppStore } from '../../core/store';
import { AddChannelMembersDialog } from '../dialogs/AddMembersDialog';
import { AddFriendDialog } from '../dialogs/AddFriendDialog';
import { ChatExportDialog } from '../dialogs/ChatExportDialog';
import { ChannelSettingsDialog } from '../community/ChannelSettingsDialog';
import { CommunitySettingsDialog } from '../community/CommunitySettingsDialog';
import { ConfirmDialog } from './ConfirmDialog';
import { CreateOrJoinDialog } from './CreateOrJoinDialog';
import { isTreeDialogKind, TreeDialog } from './TreeDialog';
import { lookupName } from './sidebarModel';
import { useSidebar, useSidebarActions } from './sidebarStore';
import { useCurrentServer } from './selection';

const CLOSED_MEMBERS_DIALOG = { open: false, channelId: '', channelName: '' };

function SettingsDialogs() {
  const kind = useSidebar((s) => s.dialog?.kind);
  const channelId = useSidebar((s) => s.dialog?.channelId ?? '');
  const { closeDialog } = useSidebarActions();
  const serverId = useAppStore((s) => s.currentServerId) ?? '';
  const server = useCurrentServer();
  // The channel settings keep the last channel they showed while closed.
  const settingsChannel = useRef('');
  if (kind === 'channelSettings') settingsChannel.current = channelId;
  return (
    <>
      <CommunitySettingsDialog isOpen={kind === 'serverSettings'} onClose={closeDialog} serverId={serverId} />
      <ChannelSettingsDialog
        isOpen={kind === 'channelSettings'}
        onClose={closeDialog}
        serverId={serverId}
        channelId={settingsChannel.current}
        channelName={lookupName(server, settingsChannel.current) ?? ''}
      />
      <AddFriendDialog isOpen={kind === 'addFriend'} onClose={closeDialog} />
    </>
  );
}

function ChannelDialogs() {
  const exportTarget = useSidebar((s) => s.exportTarget);
  const { setExportTarget } = useSidebarActions();
  const members = useAppStore((s) => s.addMembersModal);
  return (
    <>
      {exportTarget && (
        <ChatExportDialog
          channelId={exportTarget.channelId}
          channelName={exportTarget.channelName}
          onClose={() => setExportTarget(null)}
        />
      )}
      <AddChannelMembersDialog
        isOpen={members.open}
        channelId={members.channelId}
        channelName={members.channelName}
        onClose={() => useAppStore.getState().setAddMembersModal(CLOSED_MEMBERS_DIALOG)}
        onSuccess={() => useAppStore.getState().refreshMembers()}
      />
    </>
  );
}

export function SidebarDialogs() {
  const kind = useSidebar((s) => s.dialog?.kind);
  const confirmation = useSidebar((s) => s.confirmation);
  const { confirm, loadCategories } = useSidebarActions();
  const serverId = useAppStore((s) => s.currentServerId);

  // The tree dialogs offer the open community's categories.
  useEffect(() => {
    void loadCategories(serverId);
  }, [serverId, loadCategories]);

  return (
    <>
      <CreateOrJoinDialog />
      {isTreeDialogKind(kind) && <TreeDialog kind={kind} />}
      {confirmation && <ConfirmDialog confirmation={confirmation} onClose={() => confirm(null)} />}
      <SettingsDialogs />
      <ChannelDialogs />
    </>
  );
}
