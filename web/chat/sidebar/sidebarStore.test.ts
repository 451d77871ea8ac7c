import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initialAppData, useAppStore, type Server } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { createSidebarStore, type SidebarState, type SidebarStore } from './sidebarStore';

const community = (id: string): Server => ({ id, name: id, icon: '', owner_id: 'u', role: 'owner', channels: [] });
const order = () => useAppStore.getState().servers.map((s) => s.id);
const drag = (ui: SidebarStore) => {
  const { draggedServer, dragOverServer, lastServerOver, draggedChannel, dragOverChannel } = ui.getState();
  return { draggedServer, dragOverServer, lastServerOver, draggedChannel, dragOverChannel };
};
const IDLE = { draggedServer: null, dragOverServer: null, lastServerOver: null, draggedChannel: null, dragOverChannel: null };

let api: ReturnType<typeof stubApi>;
let ui: SidebarStore;

beforeEach(() => {
  api = stubApi();
  useAppStore.setState({ ...initialAppData(), servers: ['a', 'b', 'c'].map(community), currentServerId: 'a' });
  ui = createSidebarStore();
});

afterEach(() => {
  restoreApi();
  vi.restoreAllMocks();
});

describe('community drag', () => {
  it('marks only another community, and a leave clears only its own mark', () => {
    const s = ui.getState();
    s.overServer('b');
    expect(drag(ui)).toEqual(IDLE);
    s.startServerDrag('a');
    s.overServer('a');
    expect(ui.getState().dragOverServer).toBeNull();
    s.overServer('b');
    s.leaveServer('c');
    expect(ui.getState().dragOverServer).toBe('b');
    s.leaveServer('b');
    expect(drag(ui)).toEqual({ ...IDLE, draggedServer: 'a', lastServerOver: 'b' });
  });

  it.each([
    ['a drop on the target, then the end', (s: SidebarState) => (s.dropOnServer('c'), s.endServerDrag()), ['b', 'c', 'a']],
    ['an end outside the rail', (s: SidebarState) => s.endServerDrag(), ['b', 'c', 'a']],
    ['a drop on the dragged one itself', (s: SidebarState) => (s.dropOnServer('a'), s.endServerDrag()), ['a', 'b', 'c']],
  ])('moves once for %s and ends idle', (_name, finish, expected) => {
    const s = ui.getState();
    s.startServerDrag('a');
    s.overServer('c');
    finish(s);
    expect(order()).toEqual(expected);
    expect(api.reorderCommunities).toHaveBeenCalledTimes(expected[0] === 'a' ? 0 : 1);
    expect(drag(ui)).toEqual(IDLE);
  });
});

describe('channel drag', () => {
  it('marks any channel but the dragged one and ends idle on a drop without a drag', () => {
    const s = ui.getState();
    s.overChannel('x');
    expect(ui.getState().dragOverChannel).toBe('x');
    s.dropOnChannel('x');
    expect(drag(ui)).toEqual(IDLE);
    s.startChannelDrag('y');
    s.overChannel('y');
    expect(ui.getState().dragOverChannel).toBeNull();
  });
});

describe('tree dialog form', () => {
  it('presets the category and loads the list for the dialogs that choose one; closing clears the form', async () => {
    api.getCategories.mockResolvedValueOnce([{ id: 'k', name: 'K' }]);
    const s = ui.getState();
    s.openRename('t1', 'channel', '大厅');
    expect(ui.getState()).toMatchObject({ treeName: '大厅', dialog: { kind: 'rename', channelId: 't1', channelType: 'channel' } });
    s.openTreeDialog('changeCategory', { channelId: 't1', categoryId: 'k' });
    await vi.waitFor(() => expect(ui.getState().categories).toEqual([{ id: 'k', name: 'K' }]));
    expect(api.getCategories).toHaveBeenCalledWith('a');
    expect(ui.getState().treeCategory).toBe('k');
    s.closeTreeDialog();
    expect(ui.getState()).toMatchObject({ dialog: null, treeName: '', treeCategory: '' });
  });

  it('offers no categories when their load fails', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    ui.setState({ categories: [{ id: 'old', name: 'old' }] });
    api.getCategories.mockRejectedValueOnce(new Error('down'));
    await ui.getState().loadCategories('a');
    expect(ui.getState().categories).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('[loadCategories]', expect.any(Error));
  });
});
