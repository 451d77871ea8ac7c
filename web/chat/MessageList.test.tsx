import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import type { ChatMessage } from '../core/store';

import { MessageList } from './MessageList';
import { initialAppData, useAppStore } from '../core/store';
import { API_BASE_URL } from '../core/service/config';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';
import { setSignedInStore } from '../core/testing/signedInStore';

let api: ChatServiceCalls;

const T0 = Date.UTC(2026, 0, 5, 8, 0, 0);

function msg(id: string, at: number, extra: Partial<ChatMessage> = {}): ChatMessage {
  return { id, senderId: 'u00001', senderName: 'alice', content: `text ${id}`, timestamp: T0 + at, ...extra };
}

function page(n: number, from = 0): ChatMessage[] {
  return Array.from({ length: n }, (_, i) => msg(`p${from + i}`, (from + i) * 1000));
}

const store = () => useAppStore.getState();
const rows = () => screen.queryAllByTestId('message-row');
const scroller = () => screen.getByTestId('message-scroll');

function openChannel(id = 'c1', messages: ChatMessage[] = []) {
  useAppStore.setState({
    currentChannelId: id,
    serverMessages: messages.length ? { [id]: messages } : {},
  });
}

beforeEach(() => {
  api = stubApi();
  setSignedInStore({ ...initialAppData(), serverUser: { id: 'u00001', username: 'alice' } });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('MessageList screens', () => {
  it('asks for a channel when none is open', () => {
    useAppStore.setState({ currentChannelId: null });
    render(<MessageList />);
    expect(screen.getByTestId('message-list').textContent).toBe('选择一个频道开始聊天');
    expect(api.syncMessages).not.toHaveBeenCalled();
  });

  it('invites to write in an empty channel', async () => {
    openChannel();
    render(<MessageList />);
    await settle();
    expect(screen.getByText('还没有消息，开始聊天吧！')).toBeTruthy();
  });

  it('shows messages sorted by time, equal times in stored order', async () => {
    openChannel('c1', [msg('b', 2000), msg('a', 1000), msg('c', 2000)]);
    render(<MessageList />);
    await settle();
    expect(rows().map((r) => r.getAttribute('data-message-id'))).toEqual(['a', 'b', 'c']);
  });
});

describe('history paging', () => {
  it.each([
    [30, true],
    [29, false],
  ])('a first page of %i messages shows the load-more button: %s', async (n, shown) => {
    api.syncMessages.mockResolvedValueOnce({ messages: page(n), has_more: !shown });
    openChannel();
    render(<MessageList />);
    await settle();
    expect(api.syncMessages).toHaveBeenCalledWith({ channel_id: 'c1', limit: 30 });
    expect(rows()).toHaveLength(n);
    expect(screen.queryByTitle('加载更多消息') !== null).toBe(shown);
  });

  it('loads nothing before a user is signed in', async () => {
    setSignedInStore({ serverUser: null });
    openChannel();
    render(<MessageList />);
    await settle();
    expect(api.syncMessages).not.toHaveBeenCalled();
  });

  it('asks for the page before the oldest stored message and adds only new ones', async () => {
    openChannel('c1', [msg('x', 5000), msg('y', 3000)]);
    api.syncMessages.mockRejectedValueOnce(new Error('offline')); // newest page: flag stays
    useAppStore.setState({ syncHasMoreOld: true });
    render(<MessageList />);
    await settle();
    api.syncMessages.mockResolvedValueOnce({ messages: [msg('y', 3000), msg('old', 1000)] });
    fireEvent.click(screen.getByTitle('加载更多消息'));
    await settle();
    expect(api.syncMessages).toHaveBeenLastCalledWith({
      channel_id: 'c1',
      before: new Date(T0 + 3000).toISOString(),
      limit: 30,
    });
    expect(rows().map((r) => r.getAttribute('data-message-id'))).toEqual(['old', 'y', 'x']);
    expect(store().syncHasMoreOld).toBe(false);
    expect(store().syncLoadingMore).toBe(false);
  });

  it('ends the paging when an older page holds only known messages', async () => {
    const first = page(30, 10);
    api.syncMessages.mockResolvedValueOnce({ messages: first }).mockResolvedValueOnce({ messages: first.slice(0, 5) });
    openChannel();
    render(<MessageList />);
    await settle();
    fireEvent.click(screen.getByTitle('加载更多消息'));
    await settle();
    expect(api.syncMessages).toHaveBeenCalledTimes(2);
    expect(screen.queryByTitle('加载更多消息')).toBeNull();
  });

  it('ends the paging without a request when the channel holds no messages', async () => {
    openChannel();
    api.syncMessages.mockRejectedValueOnce(new Error('offline'));
    useAppStore.setState({ syncHasMoreOld: true });
    render(<MessageList />);
    await settle();
    fireEvent.click(screen.getByTitle('加载更多消息'));
    await settle();
    expect(api.syncMessages).toHaveBeenCalledTimes(1);
    expect(store().syncHasMoreOld).toBe(false);
  });

  it('shows the spinner state while a page loads and ignores scrolling then', async () => {
    openChannel('c1', page(30));
    let finish!: (v: unknown) => void;
    api.syncMessages
      .mockResolvedValueOnce({ messages: page(30) })
      .mockImplementationOnce(() => new Promise((resolve) => (finish = resolve)));
    render(<MessageList />);
    await settle();
    fireEvent.click(screen.getByTitle('加载更多消息'));
    await settle();
    expect((screen.getByTitle('加载更多消息') as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText('加载中...')).toBeTruthy();
    scroller().scrollTop = 0;
    fireEvent.scroll(scroller());
    expect(api.syncMessages).toHaveBeenCalledTimes(2);
    await act(async () => finish({ messages: [] }));
    expect(screen.queryByText('加载中...')).toBeNull();
  });

  it('reaching the top twice within 300 ms asks for one page', async () => {
    let now = 1_000_000;
    vi.spyOn(Date, 'now').mockImplementation(() => now);
    openChannel('c1', page(30, 100));
    api.syncMessages
      .mockResolvedValueOnce({ messages: [] })
      .mockResolvedValueOnce({ messages: page(30, 0) })
      .mockResolvedValue({ messages: page(30, 50) });
    useAppStore.setState({ syncHasMoreOld: true });
    render(<MessageList />);
    await settle();
    useAppStore.setState({ syncHasMoreOld: true });
    const el = scroller();
    el.scrollTop = 40;
    fireEvent.scroll(el);
    await settle();
    expect(api.syncMessages).toHaveBeenCalledTimes(2);
    now += 299;
    el.scrollTop = 0;
    fireEvent.scroll(el);
    await settle();
    expect(api.syncMessages).toHaveBeenCalledTimes(2);
    now += 1;
    fireEvent.scroll(el);
    await settle();
    expect(api.syncMessages).toHaveBeenCalledTimes(3);
  });

  it('does not trigger further than 40 px from the top', async () => {
    openChannel('c1', page(30));
    api.syncMessages.mockResolvedValueOnce({ messages: page(30) });
    render(<MessageList />);
    await settle();
    scroller().scrollTop = 41;
    fireEvent.scroll(scroller());
    expect(api.syncMessages).toHaveBeenCalledTimes(1);
  });

  it('keeps the view in place after an older page and goes to the bottom for a new message', async () => {
    openChannel('c1', page(30, 100));
    api.syncMessages.mockResolvedValueOnce({ messages: [] }).mockResolvedValueOnce({ messages: page(30, 0) });
    useAppStore.setState({ syncHasMoreOld: true });
    render(<MessageList />);
    await settle();
    act(() => useAppStore.setState({ syncHasMoreOld: true }));
    // the opening scroll to the bottom runs on the next animation frame
    await act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));
    const el = scroller();
    let height = 3000;
    Object.defineProperty(el, 'scrollHeight', { configurable: true, get: () => height });
    el.scrollTop = 0;
    fireEvent.click(screen.getByTitle('加载更多消息'));
    height = 5000;
    await settle();
    expect(rows()).toHaveLength(60);
    expect(el.scrollTop).toBe(2000);
    height = 5100;
    act(() => store().addServerMessage('c1', msg('new', 999_999)));
    expect(el.scrollTop).toBe(5100);
  });
});

describe('MessageItem content', () => {
  it('draws names, states, quote line, pin and system notices', async () => {
    useAppStore.setState({
      dmChannels: [{ id: 'd99x', friendId: '123456789', friendName: 'Helper DM', unreadCount: 0, member_count: 2 }],
    });
    openChannel('d99x', [
      msg('1', 1, { senderId: '123456789', senderName: 'Bot', senderType: 'bot' }),
      msg('2', 2, { status: 'pending' }),
      msg('3', 3, { status: 'failed', quotedId: '1' }),
      msg('4', 4, { senderId: '000000', content: 'welcome' }),
      msg('5', 5, { senderName: '', isPinned: true }),
    ]);
    render(<MessageList />);
    await settle();
    const [bot, pending, failed, pinned] = rows();
    expect(within(bot).getByText('Helper DM').style.color).toBe('rgb(218, 163, 96)');
    expect(within(pending).getByText('发送中...')).toBeTruthy();
    expect(pending.className).toContain('pending');
    expect(within(failed).getByText('❌ 发送失败')).toBeTruthy();
    expect(within(failed).getByText('回复的消息内容...')).toBeTruthy();
    expect(within(pinned).getByText('用户')).toBeTruthy();
    expect(within(pinned).getByText('📌')).toBeTruthy();
    const notice = screen.getByTestId('message-notice');
    expect(notice.textContent).toContain('welcome');
    fireEvent.contextMenu(notice);
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });

  it('shows an image thumbnail under the service URL and a file card, without the link text', async () => {
    openChannel('c1', [msg('1', 1, { content: 'look [文件: photo.PNG](/uploads/a.png)\n[文件: a.pdf](https://f.test/a.pdf)' })]);
    render(<MessageList />);
    await settle();
    const row = rows()[0];
    expect(row.textContent).not.toContain('[文件');
    expect(within(row).getByAltText('photo.PNG').getAttribute('src')).toBe(`${API_BASE_URL}/uploads/a.png`);
    expect(within(row).getByText('a.pdf')).toBeTruthy();
    fireEvent.click(within(row).getByText('点击查看大图'));
    expect(screen.getByTestId('image-viewer')).toBeTruthy();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByTestId('image-viewer')).toBeNull();
  });

  it.each([
    ['own avatar on the message', { senderAvatar: '/a/own.png' }, `${API_BASE_URL}/a/own.png`],
    ['member avatar of the channel', {}, 'https://m.test/alice.png'],
    ['bot in a DM takes the conversation avatar', { senderId: '123456789', senderType: 'bot' as const }, 'https://d.test/dm.png'],
  ])('avatar: %s', async (_name, extra, src) => {
    useAppStore.setState({
      memberAvatars: { d99x: { u00001: 'https://m.test/alice.png' } },
      dmChannels: [{ id: 'd99x', friendId: '123456789', friendName: 'H', avatar: 'https://d.test/dm.png', unreadCount: 0, member_count: 2 }],
    });
    openChannel('d99x', [msg('1', 1, extra)]);
    render(<MessageList />);
    await settle();
    expect(rows()[0].querySelector('.message-avatar img')?.getAttribute('src')).toBe(src);
  });

  it('falls back to a letter avatar', async () => {
    openChannel('c1', [msg('1', 1, { senderName: 'bob' })]);
    render(<MessageList />);
    await settle();
    expect(screen.getByTestId('letter-avatar').textContent).toBe('B');
  });

  it('the reply button quotes the message', async () => {
    openChannel('c1', [msg('1', 1)]);
    render(<MessageList />);
    await settle();
    fireEvent.click(screen.getByTitle('回复'));
    expect(store().quotedMessage?.id).toBe('1');
  });
});

describe('message menu', () => {
  let writeText: ReturnType<typeof vi.fn>;

  beforeEach(() => {
    writeText = vi.fn().mockResolvedValue(undefined);
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
  });

  async function menuOn(id: string) {
    const row = rows().find((r) => r.getAttribute('data-message-id') === id)!;
    fireEvent.contextMenu(row, { clientX: 10, clientY: 20 });
    return screen.getByTestId('context-menu');
  }

  async function setup(messages: ChatMessage[]) {
    openChannel('c1', messages);
    render(<MessageList />);
    await settle();
  }

  it('offers its entries in order', async () => {
    await setup([msg('1', 1)]);
    const menu = await menuOn('1');
    expect([...menu.querySelectorAll('button')].map((b) => b.textContent)).toEqual([
      '复制选中内容',
      '复制消息',
      '回复消息',
      '删除消息',
      '标记消息',
    ]);
  });

  it('copies the message text, and a selection only when it is not blank', async () => {
    await setup([msg('1', 1, { content: 'hello there' })]);
    fireEvent.click(within(await menuOn('1')).getByText('复制消息'));
    expect(writeText).toHaveBeenLastCalledWith('hello there');
    expect(screen.queryByTestId('context-menu')).toBeNull();

    vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => '   ' } as Selection);
    fireEvent.click(within(await menuOn('1')).getByText('复制选中内容'));
    expect(writeText).toHaveBeenCalledTimes(1);
    vi.spyOn(window, 'getSelection').mockReturnValue({ toString: () => ' there ' } as Selection);
    fireEvent.click(within(await menuOn('1')).getByText('复制选中内容'));
    expect(writeText).toHaveBeenLastCalledWith(' there ');
  });

  it('ignores a refusing clipboard', async () => {
    writeText.mockRejectedValue(new Error('denied'));
    await setup([msg('1', 1)]);
    fireEvent.click(within(await menuOn('1')).getByText('复制消息'));
    await settle();
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });

  it('quotes the message for the composer', async () => {
    await setup([msg('1', 1)]);
    fireEvent.click(within(await menuOn('1')).getByText('回复消息'));
    expect(store().quotedMessage?.id).toBe('1');
  });

  it('deletes on success and keeps the message on failure', async () => {
    await setup([msg('1', 1), msg('2', 2)]);
    fireEvent.click(within(await menuOn('1')).getByText('删除消息'));
    await settle();
    expect(api.deleteMessage).toHaveBeenCalledWith('c1', '1');
    expect(rows().map((r) => r.getAttribute('data-message-id'))).toEqual(['2']);

    api.deleteMessage.mockRejectedValueOnce(new Error('forbidden'));
    fireEvent.click(within(await menuOn('2')).getByText('删除消息'));
    await settle();
    expect(rows()).toHaveLength(1);
    expect(console.error).toHaveBeenCalledWith('[MessageList] Delete failed:', expect.any(Error));
  });

  it('toggles the pin mark after the service agrees', async () => {
    await setup([msg('1', 1)]);
    fireEvent.click(within(await menuOn('1')).getByText('标记消息'));
    await settle();
    expect(api.togglePinMessage).toHaveBeenCalledWith('c1', '1');
    expect(store().serverMessages.c1[0].isPinned).toBe(true);
    fireEvent.click(within(await menuOn('1')).getByText('取消标记'));
    await settle();
    expect(store().serverMessages.c1[0].isPinned).toBe(false);

    api.togglePinMessage.mockRejectedValueOnce(new Error('no'));
    fireEvent.click(within(await menuOn('1')).getByText('标记消息'));
    await settle();
    expect(store().serverMessages.c1[0].isPinned).toBe(false);
  });

  it('switching channels clears the quote', async () => {
    await setup([msg('1', 1)]);
    act(() => store().setQuotedMessage(msg('1', 1)));
    act(() => store().setCurrentChannel('c2'));
    expect(store().quotedMessage).toBeNull();
  });
});
