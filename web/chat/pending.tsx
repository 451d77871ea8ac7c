// Stand-ins for names that other modules of the front end provide and that are not in the tree
// yet. Each entry is replaced by a re-export of the real one as it lands; until then the
// workspace components import them from here, and tests replace them.
import type { ReactElement } from 'react';

// --- components of the other workspace modules ---

export function AddChannelMembersDialog(_props: {
  isOpen: boolean;
  onClose: () => void;
  channelId: string;
  channelName: string;
  onSuccess?: () => void;
}): ReactElement | null {
  return null;
}

export function PermissionExplainer(): ReactElement | null {
  return null;
}

export function IdentityGroupsManager(_props: { guildId: string }): ReactElement | null {
  return null;
}

export interface MemberPopupProps {
  member: any;
  guildId: string;
  x: number;
  y: number;
  onClose: () => void;
  onDone: () => void;
}

export function JoinChannelsPopup(_props: MemberPopupProps): ReactElement | null {
  return null;
}

export function ChangeIdentityGroupPopup(_props: MemberPopupProps): ReactElement | null {
  return null;
}

export function ChangePermissionPopup(_props: MemberPopupProps & { operatorLevel: number }): ReactElement | null {
  return null;
}
