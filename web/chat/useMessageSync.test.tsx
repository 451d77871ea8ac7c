import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook } from '@testing-library/react';
import { initialAppData, useAppStore } from '../core/store';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import { settle } from '../core/testing/settle';
import { HISTORY_PAGE_SIZE, useMessageSync } from './useMessageSync';
import { setSignedInStore } from '../core/testing/signedInStore';

let api: ChatServiceCalls;

const page = (channelId: string, count: number) => ({
  messages: Array.from({ length: count }, (_, i) => ({ id: `${channelId}-m${i}`, senderId: 'u00009', content: `${channelId} ${i}`, timestamp: 1000 + i })),
  has_more: false,
});

beforeEach(() => {
  vi.spyOn(console, 'debug').mockImplementation(() => {});
  setSignedInStore({ ...initialAppData(), serverUser: { id: 'u00001', username: 'ann' }, serverToken: 'tok' });
  api = stubApi();
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('the open conversation', () => {
  it('loads its newest page and offers older ones when the page is full', async () => {
    api.syncMessages.mockResolvedValue(page('c1', HISTORY_PAGE_SIZE));
    act(() => useAppStore.getState().setCurrentChannel('c1'));
    renderHook(() => useMessageSync());
    await settle();
    expect(api.syncMessages).toHaveBeenCalledWith({ channel_id: 'c1', limit: HISTORY_PAGE_SIZE });
    expect(useAppStore.getState().serverMessages.c1).toHaveLength(HISTORY_PAGE_SIZE);
    expect(useAppStore.getState().syncHasMoreOld).toBe(true);
  });

  it('a late first page of the conversation just left neither lands nor turns off older pages of the one open now', async () => {
    let answerFirst!: (answer: unknown) => void;
    api.syncMessages.mockImplementation(({ channel_id }: { channel_id: string }) =>
      channel_id === 'c1' ? new Promise((resolve) => (answerFirst = resolve)) : Promise.resolve(page(channel_id, HISTORY_PAGE_SIZE)),
    );
    act(() => useAppStore.getState().setCurrentChannel('c1'));
    renderHook(() => useMessageSync());
    await settle();
    act(() => useAppStore.getState().setCurrentChannel('c2'));
    await settle();
    expect(useAppStore.getState().syncHasMoreOld).toBe(true);
    await act(async () => answerFirst(page('c1', 1)));
    await settle();
    expect(useAppStore.getState().syncHasMoreOld).toBe(true);
    expect(useAppStore.getState().serverMessages.c1).toBeUndefined();
    expect(console.debug).toHaveBeenCalledWith('[Session] answer to syncMessages arrived after its open conversation ended, dropped');
  });
});
