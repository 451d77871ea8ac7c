// Stacking order of the workspace overlays, bottom to top. Notices stay above every dialog and menu.
export const Z_ORDER = {
  conversationMenuCatcher: 40,
  contextMenu: 50,
  modal: 50,
  avatarPicker: 50,
  conversationMenu: 50,
  dialog: 50,
  // A full-window screen's own dialog (the device check): under the screen's drag strip (80), so
  // the window controls stay in reach.
  screenDialog: 70,
  confirmDialog: 100,
  groupCreateDialog: 100,
  memberActionPopup: 150,
  identityGroupForm: 200,
  updateDialog: 200,
  toast: 300,
  // The tooltip is over everything, and takes no click.
  tooltip: 400,
} as const;
