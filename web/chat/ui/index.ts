export { toast, type ToastType, type Notice } from './toast';
export { ToastHost } from './ToastHost';
export { ContextMenu, placeMenu, type ContextMenuProps } from './ContextMenu';
export { MenuItem, type MenuItemProps } from './MenuItem';
export { MenuSeparator } from './MenuSeparator';
export { Modal, type ModalProps, type ModalSize } from './Modal';
export { AvatarPicker, sortTeamAvatars, type AvatarPickerProps } from './AvatarPicker';
export { Z_ORDER } from './zOrder';
export { useDismiss } from './useDismiss';
