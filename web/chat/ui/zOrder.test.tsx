import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { ContextMenu } from './ContextMenu';
import { Modal } from './Modal';
import { ToastHost } from './ToastHost';
import { toast } from './toast';
import { Z_ORDER } from './zOrder';

afterEach(cleanup);

describe('overlay stacking order', () => {
  it('ranks the layers from the click catcher up to the notices', () => {
    const order = [
      Z_ORDER.conversationMenuCatcher,
      Z_ORDER.contextMenu,
      Z_ORDER.confirmDialog,
      Z_ORDER.memberActionPopup,
      Z_ORDER.identityGroupForm,
      Z_ORDER.toast,
    ];
    expect(order).toEqual([40, 50, 100, 150, 200, 300]);
    expect([Z_ORDER.modal, Z_ORDER.avatarPicker, Z_ORDER.conversationMenu, Z_ORDER.dialog]).toEqual([50, 50, 50, 50]);
    expect(Z_ORDER.groupCreateDialog).toBe(Z_ORDER.confirmDialog);
  });

  it('keeps a notice above an open dialog and menu', () => {
    render(
      <>
        <Modal isOpen onClose={() => {}} title="t" />
        <ContextMenu x={0} y={0} onClose={() => {}} />
        <ToastHost />
      </>,
    );
    act(() => toast('above'));
    const z = (id: string) => Number(screen.getByTestId(id).style.zIndex);
    expect(z('toast-host')).toBeGreaterThan(z('modal'));
    expect(z('toast-host')).toBeGreaterThan(z('context-menu'));
  });
});
