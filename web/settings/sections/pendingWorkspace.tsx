// PENDING: stands in for the workspace's add-friend dialog until it is in the tree; then the
// friends page imports the real one and this file goes.
export function AddFriendDialog(_props: { isOpen: boolean; onClose: () => void }) {
  return null;
}
