import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const handoff = vi.hoisted(() => ({ handleDmMessage: vi.fn(), handleGroupMention: vi.fn(), markHandled: vi.fn() }));
const gateway = vi.hoisted(() => ({ request: vi.fn(), connect: vi.fn(), disconnect: vi.fn() }));
const native = vi.hoisted(() => ({ listen: vi.fn() }));
const ui = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock('./ui', async (original) => ({ ...(await original<typeof import('./ui')>()), toast: ui.toast }));
// The real client (the chat-service double replaces its calls) without the agent handlers.
vi.mock('./services', async () => ({ apiClient: (await import('../core/api/client')).apiClient, agentHandoff: handoff }));
vi.mock('../core/gateway', () => ({ localGateway: gateway }));
vi.mock('../core/native', () => ({ listen: native.listen }));

import { MessageInput } from './MessageInput';
import { signIn, signOut } from '../core/session';
import { initialAppData, useAppStore, type Conversation } from '../core/store';
import { serviceError } from '../core/api';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

let api: ChatServiceCalls;

const USER = { id: 'u00001', username: 'alice' };
const MEMBERS = [
  { member_id: 'u00002', name: 'Bob', member_type: 'user' },
  { member_id: '123456789', name: 'Helper', member_type: 'bot' },
  { member_id: '987654321', name: 'helper', member_type: 'bot' },
  { member_id: 'u00003', name: 'Unknown', username: 'carol' },
];
const DM: Conversation = { id: 'dm99a', friendId: '123456789', friendName: 'Helper', unreadCount: 0, member_count: 2 };
const GROUP: Conversation = { id: 'g95a', friendId: 'g95a', friendName: 'Team', unreadCount: 0, member_count: 3 };

const store = () => useAppStore.getState();
const editor = () => screen.getByTestId('composer-editor');

// Puts text at the caret, as typing does (at the end when the caret is outside the editor), and
// raises the input event.
function type(text: string) {
  const el = editor();
  const selection = window.getSelection()!;
  let range = selection.rangeCount > 0 ? selection.getRangeAt(0) : null;
  if (!range || !el.contains(range.startContainer)) {
    range = document.createRange();
    range.selectNodeContents(el);
    range.collapse(false);
  }
  let node = range.startContainer;
  let offset = range.startOffset;
  if (node.nodeType !== Node.TEXT_NODE) {
    const before = node.childNodes[offset - 1];
    if (before?.nodeType === Node.TEXT_NODE) {
      node = before;
      offset = before.textContent!.length;
    } else {
      const fresh = document.createTextNode('');
      node.insertBefore(fresh, node.childNodes[offset] ?? null);
      node = fresh;
      offset = 0;
    }
  }
  const old = node.textContent!;
  node.textContent = old.slice(0, offset) + text + old.slice(offset);
  const caret = document.createRange();
  caret.setStart(node, offset + text.length);
  caret.collapse(true);
  selection.removeAllRanges();
  selection.addRange(caret);
  fireEvent.input(el);
}

const key = (k: string, extra: object = {}) => fireEvent.keyDown(editor(), { key: k, ...extra });
const messages = (channel: string) => store().serverMessages[channel] ?? [];

async function mount(channel = 'c1', extra: Partial<ReturnType<typeof store>> = {}) {
  useAppStore.setState({ currentChannelId: channel, ...extra });
  const view = render(<MessageInput />);
  await settle();
  return view;
}

beforeEach(() => {
  signOut();
  useAppStore.setState({ ...initialAppData() });
  signIn('tok', USER);
  api = stubApi({
    getChannelMembers: () => MEMBERS,
    getDmChannelMembers: () => [{ user_id: '123456789', member_type: 'bot' }, { user_id: 'u00001' }],
    sendMessage: ({ id }) => ({ id }),
    generateMessageId: () => 'tmp1',
  });
  handoff.handleDmMessage.mockReset().mockResolvedValue(undefined);
  handoff.handleGroupMention.mockReset().mockResolvedValue(undefined);
  gateway.request.mockReset().mockResolvedValue({ sent: true, id: 'r1' });
  native.listen.mockReset().mockResolvedValue(async () => {});
  ui.toast.mockReset();
  for (const level of ['log', 'warn', 'error'] as const) vi.spyOn(console, level).mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('editing', () => {
  it('shows nothing without an open conversation', async () => {
    useAppStore.setState({ currentChannelId: null });
    const { container } = render(<MessageInput />);
    expect(container.innerHTML).toBe('');
  });

  it('Enter on a blank field sends nothing; Shift+Enter adds a line break', async () => {
    await mount();
    type('   ');
    key('Enter');
    expect(api.sendMessage).not.toHaveBeenCalled();
    expect(messages('c1')).toHaveLength(0);
    editor().textContent = '';
    type('a');
    key('Enter', { shiftKey: true });
    type('b');
    expect(store().drafts.c1).toBe('a\nb');
  });

  // Keys pressed in order: text, '⇧' for Shift+Enter, '←' to move the caret one left, '⇥' to put
  // it at the end of the field.
  it.each([
    ['at the end', ['第一行', '⇧', '第二行'], '第一行\n第二行'],
    ['twice at the end', ['a', '⇧', '⇧', 'b'], 'a\n\nb'],
    ['in the middle', ['ac', '←', '⇧', 'b'], 'a\nbc'],
    ['at the end after a break in the middle', ['ab', '←', '⇧', '⇥', '⇧', 'c'], 'a\nb\nc'],
  ])('Shift+Enter %s starts a new line at the caret and the sent text holds it', async (_, keys, sent) => {
    await mount();
    const move = (by: number) => {
      const range = window.getSelection()!.getRangeAt(0);
      const node = range.startContainer as Text;
      const caret = document.createRange();
      caret.setStart(node, range.startOffset + by);
      window.getSelection()!.removeAllRanges();
      window.getSelection()!.addRange(caret);
    };
    for (const k of keys) {
      if (k === '⇧') {
        key('Enter', { shiftKey: true });
        // A break that ends the text leaves its new line drawn: a <br> after the "\n".
        const el = editor();
        if (el.textContent!.endsWith('\n')) expect(el.lastChild?.nodeName).toBe('BR');
      } else if (k === '←') move(-1);
      else if (k === '⇥') window.getSelection()!.collapse(editor(), editor().childNodes.length);
      else type(k);
    }
    expect(store().drafts.c1).toBe(sent);
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ content: sent }));
    expect(editor().textContent).toBe('');
  });

  it('a draft ending in a line break comes back with its empty last line, and a mention picked in the member list goes on it', async () => {
    useAppStore.setState({ drafts: { c2: 'hi\n' } });
    await mount('c2');
    const el = editor();
    expect(el.textContent).toBe('hi\n');
    expect(el.lastChild?.nodeName).toBe('BR');
    act(() => void window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: 'Bob', id: 'u00002' } })));
    expect([...el.childNodes].map((n) => n.nodeName)).toEqual(['#text', 'SPAN', '#text']);
    type('ok');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ content: 'hi\n@Bob ok', mentionedIds: ['u00002'] }));
  });

  it.each([
    ['a@b', false],
    ['hi @b', true],
    ['@b', true],
    ['@' + 'x'.repeat(30), true],
    ['@' + 'x'.repeat(31), false],
    ['@b c', false],
  ])('typing %j opens the mention popup: %s', async (text, open) => {
    await mount();
    type(text);
    expect(screen.queryByTestId('mention-popup') !== null).toBe(open);
  });

  it('filters, marks same names with their ids and picks with the keys', async () => {
    await mount();
    type('hey @hel');
    const rows = () => screen.getAllByTestId('mention-row').map((r) => r.textContent);
    expect(rows()).toEqual(['HHelper [机器人·123456]🤖', 'Hhelper [机器人·987654]🤖']);
    key('ArrowDown');
    key('ArrowDown');
    key('Enter');
    expect(screen.queryByTestId('mention-popup')).toBeNull();
    const chip = editor().querySelector('.mention')!;
    expect(chip.getAttribute('data-user-id')).toBe('987654321');
    expect(chip.textContent).toBe('@helper');
    expect(store().drafts.c1).toBe('hey @helper ');
  });

  it('shows every member for a bare "@" (usernames for unnamed ones) and an empty box without matches', async () => {
    await mount();
    type('@');
    expect(screen.getAllByTestId('mention-row').map((r) => r.textContent)).toEqual([
      'BBob👤',
      'HHelper [机器人·123456]🤖',
      'Hhelper [机器人·987654]🤖',
      'Ccarol👤',
    ]);
    type('zz');
    expect(screen.getByText('无匹配成员')).toBeTruthy();
    key('Escape');
    expect(screen.queryByTestId('mention-popup')).toBeNull();
  });

  it('a click on a row picks it, Tab picks the selected row', async () => {
    await mount();
    type('@bo');
    fireEvent.click(screen.getByText('Bob'));
    expect(editor().querySelector('.mention')?.getAttribute('data-user-id')).toBe('u00002');
    type('@car');
    key('Tab');
    expect([...editor().querySelectorAll('.mention')].map((c) => c.textContent)).toEqual(['@Bob', '@carol']);
  });

  it('in a DM, Enter while a search is open sends nothing', async () => {
    await mount(DM.id, { dmMode: true, dmChannels: [DM] });
    expect(api.getChannelMembers).not.toHaveBeenCalled();
    type('@x');
    expect(screen.queryByTestId('mention-popup')).toBeNull();
    key('Enter');
    expect(api.sendMessage).not.toHaveBeenCalled();
    key('Escape');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledTimes(1);
  });

  it('restores drafts as plain text when switching conversations', async () => {
    await mount();
    type('@bo');
    key('Enter');
    type('hi');
    expect(store().drafts.c1).toBe('@Bob hi');
    act(() => store().setCurrentChannel('c2'));
    expect(editor().textContent).toBe('');
    act(() => store().setCurrentChannel('c1'));
    expect(editor().textContent).toBe('@Bob hi');
    expect(editor().querySelector('.mention')).toBeNull();
  });

  it('puts a draft set elsewhere into an empty editor', async () => {
    await mount();
    act(() => store().setDraft('c1', 'from elsewhere'));
    expect(editor().textContent).toBe('from elsewhere');
  });

  it('appends a mention for a member clicked in the member list', async () => {
    await mount();
    type('hello');
    act(() => {
      window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: 'Helper', id: '123456789' } }));
    });
    expect(editor().lastElementChild?.getAttribute('data-user-id')).toBe('123456789');
    expect(store().drafts.c1).toBe('hello@Helper ');
  });

  it('inserts emoji from the panel and keeps it open', async () => {
    await mount();
    fireEvent.click(screen.getByTitle('表情'));
    const panel = screen.getByTestId('emoji-panel');
    expect([...panel.querySelectorAll('.emoji-heading')].map((h) => h.textContent)).toEqual(['表情', '手势', '动物', '食物', '物品']);
    type('hi ');
    fireEvent.click(screen.getByTitle('😀'));
    expect(store().drafts.c1).toBe('hi 😀');
    expect(screen.getByTestId('emoji-panel')).toBeTruthy();
    fireEvent.mouseDown(document.body);
    expect(screen.queryByTestId('emoji-panel')).toBeNull();
  });

  it('keeps a mention chip when an emoji is appended with the caret outside the editor', async () => {
    await mount();
    act(() => {
      window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: 'Helper', id: '123456789' } }));
    });
    window.getSelection()!.removeAllRanges();
    fireEvent.click(screen.getByTitle('表情'));
    fireEvent.click(screen.getByTitle('😀'));
    const chip = editor().querySelector('.mention');
    expect(chip?.getAttribute('data-user-id')).toBe('123456789');
    expect(store().drafts.c1).toBe('@Helper 😀');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith(
      expect.objectContaining({ content: '@Helper 😀', mentionedIds: ['123456789'], mentions: [{ userId: '123456789', name: 'Helper', offset: 0, length: 7 }] }),
    );
  });
});

describe('sending to a channel', () => {
  it('shows the message pending at once, then confirms it under the service id', async () => {
    let answer!: (v: unknown) => void;
    api.sendMessage.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    await mount();
    type('hello');
    key('Enter');
    await settle();
    expect(editor().textContent).toBe('');
    expect(store().drafts.c1).toBe('');
    expect(messages('c1')).toMatchObject([{ id: 'tmp1', content: 'hello', status: 'pending', senderId: 'u00001', senderName: 'alice' }]);
    await act(async () => answer({ id: 'srv9', sender_xp: 120, sender_level: 3 }));
    expect(messages('c1')).toMatchObject([{ id: 'srv9', status: 'confirmed' }]);
    expect(store().totalExp).toBe(120);
    expect(handoff.handleGroupMention).not.toHaveBeenCalled();
  });

  it('sends mentions with offsets into the trimmed text and hands them to the agents after the service accepted', async () => {
    const order: string[] = [];
    api.sendMessage.mockImplementationOnce(async () => {
      order.push('send');
      return { id: 'srv1' };
    });
    handoff.handleGroupMention.mockImplementationOnce(async () => void order.push('handoff'));
    await mount();
    const el = editor();
    el.append(document.createTextNode('\n  '));
    type('@hel');
    key('Enter');
    type('please');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith({
      channelId: 'c1',
      id: 'tmp1',
      content: '@Helper please',
      senderId: 'u00001',
      senderName: 'alice',
      senderType: 'user',
      quotedId: undefined,
      mentionedIds: ['123456789'],
      mentions: [{ userId: '123456789', name: 'Helper', offset: 0, length: 7 }],
    });
    expect(handoff.handleGroupMention).toHaveBeenCalledWith({ messageId: 'srv1', channelId: 'c1', content: '@Helper please', botIds: ['123456789'], senderId: 'u00001', mentionedIds: ['123456789'], memberIds: [
      'u00002',
      '123456789',
      '987654321',
      'u00003',
    ] });
    expect(order).toEqual(['send', 'handoff']);
  });

  it('marks a refused message failed with the error and never hands it on', async () => {
    api.sendMessage.mockRejectedValueOnce(new Error('频道已关闭'));
    await mount();
    type('@bo');
    key('Enter');
    key('Enter');
    await settle();
    expect(messages('c1')).toMatchObject([{ status: 'failed', error: '频道已关闭' }]);
    expect(handoff.handleGroupMention).not.toHaveBeenCalled();
    type('again');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledTimes(2);
  });

  it('quotes the quoted message and clears the quote', async () => {
    await mount('c1', { quotedMessage: { id: 'q1', senderId: 'u00002', senderName: 'Bob', content: 'earlier words', timestamp: 1 } });
    expect(screen.getByTestId('composer-quote').textContent).toContain('Bob');
    expect(screen.getByTestId('composer-quote').textContent).toContain('earlier words');
    type('yes');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ quotedId: 'q1' }));
    expect(messages('c1')[0].quotedId).toBe('q1');
    expect(screen.queryByTestId('composer-quote')).toBeNull();
  });

  it('moves a group chat to the top of the conversations', async () => {
    const other = { ...GROUP, id: 'g95b' };
    await mount(GROUP.id, { dmMode: true, groupChannels: [other, GROUP] });
    type('hi');
    key('Enter');
    await settle();
    expect(store().groupChannels.map((c) => [c.id, c.lastMessage])).toEqual([
      ['g95a', 'hi'],
      ['g95b', undefined],
    ]);
  });

  it('resets the event count of the conversation', async () => {
    await mount('c1', { channelEventFeedbacks: { c1: 7 } });
    type('x');
    key('Enter');
    await settle();
    expect(store().channelEventFeedbacks.c1).toBe(0);
  });

  it('warns when the service has not answered after 3 s and changes nothing', async () => {
    vi.useFakeTimers();
    api.sendMessage.mockImplementationOnce(() => new Promise(() => {}));
    useAppStore.setState({ currentChannelId: 'c1' });
    render(<MessageInput />);
    type('slow');
    key('Enter');
    act(() => vi.advanceTimersByTime(3000));
    expect(console.warn).toHaveBeenCalledWith('[sendMessage] Timeout for msg tmp1');
    expect(messages('c1')[0].status).toBe('pending');
  });

  it('without a signed-in user sends through the local gateway', async () => {
    gateway.request.mockRejectedValueOnce(new Error('Gateway not connected'));
    signOut();
    await mount('c1');
    type('hi');
    key('Enter');
    await settle();
    expect(gateway.request).toHaveBeenCalledWith('chat.send', { channelId: 'c1', content: 'hi' });
    expect(messages('c1')).toMatchObject([{ senderId: 'user', senderName: 'User', status: 'failed', error: 'Gateway not connected' }]);
  });
});

describe('sending a DM', () => {
  it('hands the text to the DM bot before the service has answered', async () => {
    let answer!: (v: unknown) => void;
    api.sendMessage.mockImplementationOnce(() => new Promise((resolve) => (answer = resolve)));
    const other = { ...DM, id: 'dm99b' };
    await mount(DM.id, { dmMode: true, dmChannels: [other, DM] });
    type('hello bot');
    key('Enter');
    await settle();
    const pendingId = messages('dm99a')[0].id;
    expect(handoff.handleDmMessage).toHaveBeenCalledWith({ channelId: 'dm99a', content: 'hello bot', botId: '123456789', senderId: 'u00001', messageId: pendingId });
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ mentionedIds: ['123456789'] }));
    expect(api.sendMessage.mock.calls[0][0]).not.toHaveProperty('mentions');
    // the composer is free again while the request runs
    api.generateMessageId.mockReturnValueOnce('tmp2');
    type('second');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledTimes(2);
    await act(async () => answer({ id: 'srv1', sender_xp: 5 }));
    expect(messages('dm99a').map((m) => [m.id, m.status])).toEqual([
      ['srv1', 'confirmed'],
      ['tmp2', 'confirmed'],
    ]);
    expect(store().dmChannels[0].id).toBe('dm99a');
    // The service's id of the message handed over is not handed over again.
    expect(handoff.markHandled.mock.calls).toEqual([['srv1']]);
  });

  it.each([
    ['one bot', [{ user_id: '111111111', member_type: 'bot' }], [], '111111111', ['111111111']],
    ['several bots, mentioned ones', [{ user_id: '111111111', member_type: 'bot' }, { user_id: '222222222', member_type: 'bot' }], ['222222222'], '222222222', ['222222222']],
    ['no bot', [{ user_id: 'u00009', member_type: 'user' }], [], '123456789', []],
  ])('works out the bot: %s', async (_name, members, mentioned, botId, mentionedIds) => {
    api.getDmChannelMembers.mockResolvedValueOnce(members);
    await mount(DM.id, { dmMode: true, dmChannels: [DM] });
    for (const id of mentioned as string[]) {
      act(() => void window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: 'b', id } })));
    }
    type('go');
    key('Enter');
    await settle();
    expect(handoff.handleDmMessage).toHaveBeenCalledWith({ channelId: 'dm99a', content: expect.any(String), botId, senderId: 'u00001', messageId: messages('dm99a')[0].id });
    expect(api.sendMessage).toHaveBeenCalledWith(expect.objectContaining({ mentionedIds }));
  });

  it('still reaches the agent when the members cannot be read and the partner id is a bot id', async () => {
    api.getDmChannelMembers.mockRejectedValueOnce(new Error('down'));
    api.sendMessage.mockRejectedValueOnce(new Error('service down'));
    await mount(DM.id, { dmMode: true, dmChannels: [DM] });
    type('hi');
    key('Enter');
    await settle();
    expect(handoff.handleDmMessage).toHaveBeenCalledWith({ channelId: 'dm99a', content: 'hi', botId: '123456789', senderId: 'u00001', messageId: messages('dm99a')[0].id });
    expect(messages('dm99a')).toMatchObject([{ status: 'failed', error: 'service down' }]);
  });

  it('without a signed-in user keeps the message pending and sends nothing', async () => {
    signOut();
    await mount(DM.id, { dmMode: true, dmChannels: [DM] });
    type('hi');
    key('Enter');
    await settle();
    expect(api.sendMessage).not.toHaveBeenCalled();
    expect(gateway.request).not.toHaveBeenCalled();
    expect(messages('dm99a')[0].status).toBe('pending');
  });
});

describe('file upload', () => {
  const choose = (file: File) => fireEvent.change(screen.getByTestId('composer-file'), { target: { files: [file] } });

  it.each([
    [10 * 1024 * 1024, true],
    [10 * 1024 * 1024 + 1, false],
  ])('a file of %i bytes is uploaded: %s', async (size, uploaded) => {
    api.uploadFile.mockResolvedValue({ files: [{ url: '/uploads/x.bin' }] });
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    await mount();
    type('see ');
    const file = new File([new Uint8Array(size)], 'x.bin');
    choose(file);
    await settle();
    await settle();
    if (uploaded) {
      // The chosen file itself, compared by identity: a deep comparison walks its 10 MB.
      expect(api.uploadFile).toHaveBeenCalledTimes(1);
      expect(api.uploadFile.mock.calls[0][0]).toBe(file);
      expect(store().drafts.c1).toBe('see [文件: x.bin](/uploads/x.bin)');
      expect(alert).not.toHaveBeenCalled();
    } else {
      expect(api.uploadFile).not.toHaveBeenCalled();
      expect(alert).toHaveBeenCalledWith('文件大小不能超过 10MB');
    }
  });

  it.each([
    ['an error status', () => Promise.reject(serviceError(500, 'nope')), 'Upload failed:', [500, 'nope'], '文件上传失败：HTTP 500'],
    ['an error with a reason', () => Promise.reject(serviceError(413, '{"message":"quota exceeded"}')), 'Upload failed:', [413, '{"message":"quota exceeded"}'], '文件上传失败：quota exceeded'],
    ['an error with an error field', () => Promise.reject(serviceError(400, '{"error":"bad type"}')), 'Upload failed:', [400, '{"error":"bad type"}'], '文件上传失败：bad type'],
    ['an answer without URL', () => Promise.resolve({}), 'No URL in response:', [{}], '文件上传失败：服务器没有返回文件地址'],
  ])('logs %s, tells the user and changes nothing', async (_name, answer, logged, details, notice) => {
    api.uploadFile.mockImplementation(answer);
    await mount();
    choose(new File(['a'], 'a.txt'));
    await settle();
    await settle();
    expect(editor().textContent).toBe('');
    expect(console.error).toHaveBeenCalledWith(logged, ...details);
    expect(ui.toast).toHaveBeenCalledWith(notice);
  });

  it('tells the user when the upload cannot reach the service', async () => {
    api.uploadFile.mockRejectedValue(new TypeError('Failed to fetch'));
    await mount();
    choose(new File(['a'], 'a.txt'));
    await settle();
    await settle();
    expect(console.error).toHaveBeenCalledWith('Upload error:', expect.any(TypeError));
    expect(ui.toast).toHaveBeenCalledWith('文件上传失败：Failed to fetch');
  });

  it.each([
    ['alice signed out', () => signOut()],
    ['bob signed in after her', () => {
      signOut();
      signIn('tok-b', { id: 'u00002', username: 'bob' });
      useAppStore.setState({ currentChannelId: 'c1' });
    }],
  ])('an upload answered after %s changes nothing', async (_name, leave) => {
    let answer!: (value: unknown) => void;
    api.uploadFile.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await mount();
    choose(new File(['a'], 'a.txt'));
    await settle();
    expect(api.uploadFile).toHaveBeenCalledTimes(1);
    act(leave);
    await settle();
    answer({ files: [{ url: '/uploads/alice.txt' }] });
    await settle();
    await settle();
    expect(store().drafts.c1 ?? '').toBe('');
    if (store().currentChannelId) expect(editor().textContent).toBe('');
    expect(ui.toast).not.toHaveBeenCalled();
    expect(console.error).not.toHaveBeenCalled();
  });

  it('keeps the mention chips in the editor when the file link is appended', async () => {
    api.uploadFile.mockResolvedValue({ files: [{ url: '/uploads/a.txt' }] });
    await mount();
    act(() => {
      window.dispatchEvent(new CustomEvent('insert-mention', { detail: { name: 'Helper', id: '123456789' } }));
    });
    choose(new File(['a'], 'a.txt'));
    await settle();
    await settle();
    expect(editor().querySelector('.mention')?.getAttribute('data-user-id')).toBe('123456789');
    key('Enter');
    await settle();
    expect(api.sendMessage).toHaveBeenCalledWith(
      expect.objectContaining({ content: '@Helper [文件: a.txt](/uploads/a.txt)', mentionedIds: ['123456789'] }),
    );
    expect(ui.toast).not.toHaveBeenCalled();
  });

  it('takes the top-level URL when the answer has no file list', async () => {
    api.uploadFile.mockResolvedValue({ url: 'https://f.test/a.txt' });
    await mount();
    choose(new File(['a'], 'a.txt'));
    await settle();
    await settle();
    expect(editor().textContent).toBe('[文件: a.txt](https://f.test/a.txt)');
  });
});

describe('editor menu', () => {
  it('pastes clipboard text at the end and updates the draft', async () => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { readText: vi.fn().mockResolvedValue('pasted'), writeText: vi.fn() } });
    await mount();
    type('x ');
    window.getSelection()!.removeAllRanges();
    fireEvent.contextMenu(editor(), { clientX: 5, clientY: 5 });
    expect(screen.queryByText('复制选中内容')).toBeNull();
    fireEvent.click(screen.getByText('粘贴'));
    await settle();
    expect(store().drafts.c1).toBe('x pasted');
    expect(screen.queryByTestId('context-menu')).toBeNull();
  });
});
