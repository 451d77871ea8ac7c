// Stand-ins for names that other modules of the front end provide and that are not in the tree
// yet. Each entry is replaced by a re-export of the real one as it lands; until then the
// workspace components import them from here, and tests replace them.

// Resets every gateway session bound to a conversation; true when one existed.
export async function resetChannelSessions(_channelId: string): Promise<boolean> {
  return false;
}

// --- components of the other workspace modules ---

export { AddChannelMembersDialog } from './dialogs/AddMembersDialog';
export { PermissionExplainer } from './community/PermissionExplainer';
export { IdentityGroupsManager } from './community/IdentityGroupsManager';
export { JoinChannelsPopup, ChangeIdentityGroupPopup, ChangePermissionPopup } from './community/MemberActionPopups';
