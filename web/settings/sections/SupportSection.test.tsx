import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { useAppStore } from '../../core/store';

import { SupportSection, toStaffMember } from './SupportSection';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const initial = useAppStore.getState();
const STAFF = [
  { bot_id: '100000042', bot_name: 'Helper', member_type: 'bot', online_status: 'online' },
  { bot_id: 'h-7', bot_name: 'Hana', member_type: 'human', avatar_url: '/h.png' },
  { bot_id: '100000077' },
];
const dm = (id: string, friendId: string) => ({ id, friendId, friendName: friendId, unreadCount: 3, member_count: 2 });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  setSignedInStore(
    { ...initial, serverUser: { id: 'u00001', username: 'me' }, serverToken: 't', userSettingsOpen: true, currentChannelId: 'before', dmMode: false, dmChannels: [dm('d1', 'x'), dm('d2', 'h-7')] },
    true,
  );
  api = stubApi({ request: () => STAFF });
});
afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function show() {
  render(<SupportSection />);
  await settle();
}
const names = (block: string) => within(screen.getByTestId(block)).getAllByTestId('staff-card').map((c) => c.textContent);
const openDetail = (name: string) => fireEvent.click(screen.getByText(name, { selector: '.support-name' }).closest('button')!);

describe('SupportSection', () => {
  it('loads the staff and splits bots from people', async () => {
    await show();
    expect(api.request).toHaveBeenCalledWith('/api/staff');
    expect(names('staff-bots')).toEqual(['HHelper', '客客服77']);
    expect(names('staff-humans')).toEqual(['Hana']);
  });

  it.each([
    { answer: [STAFF[1]], bots: false, humans: true },
    { answer: [STAFF[0]], bots: true, humans: false },
  ])('shows only the blocks that have members', async ({ answer, bots, humans }) => {
    api.request.mockResolvedValue(answer);
    await show();
    expect(!!screen.queryByTestId('staff-bots')).toBe(bots);
    expect(!!screen.queryByText('机器人客服')).toBe(bots);
    expect(!!screen.queryByTestId('staff-humans')).toBe(humans);
  });

  it.each([[new Error('down')], [{ not: 'a list' }]])('nobody available after %j', async (outcome) => {
    if (outcome instanceof Error) api.request.mockRejectedValue(outcome);
    else api.request.mockResolvedValue(outcome);
    await show();
    expect(screen.getByText('暂无客服在线')).toBeTruthy();
    expect(screen.getByText('请稍后再来')).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith('Failed to load support team:', expect.anything());
  });

  it('the detail dialog tags a person and a bot', async () => {
    await show();
    openDetail('Hana');
    expect(screen.getByTestId('staff-detail').textContent).toContain('人工客服');
    expect(screen.getByTestId('staff-detail').textContent).toContain('○ 离线');
    fireEvent.click(screen.getByTestId('staff-detail-backdrop'));
    openDetail('Helper');
    expect(screen.getByTestId('staff-detail').textContent).toContain('机器人客服');
    expect(screen.getByTestId('staff-detail').textContent).toContain('● 在线');
  });

  it('consulting a member with a conversation reuses it and moves it to the top without a request', async () => {
    await show();
    openDetail('Hana');
    fireEvent.click(within(screen.getByTestId('staff-detail')).getByText('咨询客服'));
    await settle();
    expect(api.createDM).not.toHaveBeenCalled();
    const s = useAppStore.getState();
    expect(s.dmChannels.map((c) => c.id)).toEqual(['d2', 'd1']);
    expect(s).toMatchObject({ currentChannelId: 'd2', dmMode: true, userSettingsOpen: false });
  });

  it.each([
    { answer: { id: 'dm-new' } },
    { answer: { data: { id: 'dm-new' } } },
  ])('consulting from the menu creates a two-member conversation from $answer', async ({ answer }) => {
    vi.useFakeTimers({ now: 1_700_000_000_000, toFake: ['Date'] });
    api.createDM.mockResolvedValue(answer);
    await show();
    fireEvent.contextMenu(screen.getByText('Helper', { selector: '.support-name' }).closest('button')!);
    fireEvent.click(screen.getByText('咨询客服'));
    await settle();
    expect(api.createDM).toHaveBeenCalledWith('u00001', ['100000042']);
    const s = useAppStore.getState();
    expect(s.dmChannels[0]).toEqual({
      id: 'dm-new', friendId: '100000042', friendName: 'Helper', avatar: undefined, lastMessage: undefined,
      lastMessageAt: 1_700_000_000_000, unreadCount: 0, member_count: 2, creator_id: 'u00001',
    });
    expect(s).toMatchObject({ currentChannelId: 'dm-new', dmMode: true, userSettingsOpen: false });
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });

  it.each([
    [new Error('x'), '无法与Helper建立会话：x'],
    [{}, '无法与Helper建立会话：no conversation id in the answer'],
  ])('a failed creation (%j) is shown and the window stays open', async (outcome, shown) => {
    if (outcome instanceof Error) api.createDM.mockRejectedValue(outcome);
    else api.createDM.mockResolvedValue(outcome);
    await show();
    openDetail('Helper');
    fireEvent.click(within(screen.getByTestId('staff-detail')).getByText('咨询客服'));
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to create DM with support staff:', expect.anything());
    const s = useAppStore.getState();
    expect(s).toMatchObject({ currentChannelId: 'before', userSettingsOpen: true });
    expect(s.dmChannels).toHaveLength(2);
    expect(screen.getByTestId('support-error').textContent).toBe(shown);
  });

  it('signed out, consulting does nothing', async () => {
    setSignedInStore({ serverUser: null });
    api.createDM.mockResolvedValue({ id: 'x' });
    await show();
    openDetail('Helper');
    fireEvent.click(within(screen.getByTestId('staff-detail')).getByText('咨询客服'));
    await settle();
    expect(api.createDM).not.toHaveBeenCalled();
    expect(useAppStore.getState().userSettingsOpen).toBe(true);
  });

  it('the menu closes at the next click anywhere', async () => {
    await show();
    fireEvent.contextMenu(screen.getAllByTestId('staff-card')[0]);
    expect(screen.getByTestId('context-menu')).toBeTruthy();
    fireEvent.click(document.body);
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });
});

describe('toStaffMember', () => {
  it.each([
    [{ bot_id: '100000042' }, '客服42'],
    [{ bot_id: 'ab' }, '客服ab'],
    [{ bot_id: 123456789, bot_name: 'X' }, 'X'],
  ])('%j is named %s', (entry, name) => {
    expect(toStaffMember(entry).username).toBe(name);
  });
});
