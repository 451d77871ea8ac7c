import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AddFriendDialog } from './AddFriendDialog';
import { initialAppData } from '../../core/store';
import { restoreApi, stubApi } from '../../core/testing/chatService';
import { settle } from '../../core/testing/settle';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ReturnType<typeof stubApi>;
const onClose = vi.fn();

function show(isOpen = true) {
  return render(<AddFriendDialog isOpen={isOpen} onClose={onClose} />);
}
const query = () => screen.getByPlaceholderText('输入用户名或ID搜索') as HTMLInputElement;
const searchButton = () => screen.getByText(/^搜索/).closest('button') as HTMLButtonElement;

async function find(text: string) {
  fireEvent.change(query(), { target: { value: text } });
  fireEvent.click(searchButton());
  await settle();
}

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api = stubApi({ searchUsers: () => [{ id: 'u00002', username: 'bob', avatar: '/b.png' }, { id: 'u00003', username: 'cat' }] });
  setSignedInStore({ ...initialAppData(), serverUser: { id: 'u00001', username: 'alice' } });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('searching', () => {
  it('ignores a blank query and sends a padded one as typed, showing only the first hit', async () => {
    show();
    fireEvent.change(query(), { target: { value: '   ' } });
    expect(searchButton().disabled).toBe(true);
    fireEvent.keyDown(query(), { key: 'Enter' });
    await settle();
    expect(api.searchUsers).not.toHaveBeenCalled();

    await find(' bob ');
    expect(api.searchUsers).toHaveBeenCalledWith(' bob ');
    expect(screen.getByTestId('friend-result').textContent).toContain('bob');
    expect(screen.getByText('ID: u00002')).toBeTruthy();
    expect(screen.queryByText('cat')).toBeNull();
  });

  it.each([
    [() => [], '未找到该用户'],
    [() => Promise.reject(new Error('x')), '搜索失败，请重试'],
  ])('shows the error line for an empty or failed search', async (answer, text) => {
    api.searchUsers.mockImplementationOnce(async () => answer());
    show();
    await find('zed');
    expect(screen.getByText(text)).toBeTruthy();
  });
});

describe('sending', () => {
  it('sends the greeting, lists the request, and hides the notice after 3 s', async () => {
    api.sendFriendRequest.mockResolvedValueOnce({ id: 'req-77' });
    show();
    await find('bob');
    const greeting = screen.getByPlaceholderText('你好，我想添加你为好友...') as HTMLTextAreaElement;
    fireEvent.change(greeting, { target: { value: 'x'.repeat(150) } });
    expect(greeting.value).toHaveLength(100);
    expect(screen.getByText('100/100')).toBeTruthy();
    fireEvent.change(greeting, { target: { value: '你好' } });
    vi.useFakeTimers();
    fireEvent.click(screen.getByText('添加'));
    await act(async () => {});
    expect(api.sendFriendRequest).toHaveBeenCalledWith('u00002', '你好');
    expect(screen.queryByTestId('friend-result')).toBeNull();
    expect(query().value).toBe('');
    expect(screen.getByText('好友请求已发送！')).toBeTruthy();
    expect(screen.getByTestId('sent-request').textContent).toContain('bob');
    expect(screen.getByTestId('sent-request').textContent).toContain('ID: u00002');
    act(() => vi.advanceTimersByTime(2999));
    expect(screen.getByText('好友请求已发送！')).toBeTruthy();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByText('好友请求已发送！')).toBeNull();
    vi.useRealTimers();

    // withdrawing uses the id the service gave the request
    fireEvent.click(screen.getByText('取消'));
    await settle();
    expect(api.cancelFriendRequest).toHaveBeenCalledWith('req-77', 'u00001');
    expect(screen.queryByTestId('sent-request')).toBeNull();
  });

  it.each([
    [new Error('request already exists for user'), '已发送过好友请求，请等待对方通过'],
    [new Error('请求已存在'), '已发送过好友请求，请等待对方通过'],
    [new Error('对方拒绝'), '对方拒绝'],
    [new Error(''), '发送请求失败，请重试'],
  ])('maps a failed send (%s) and keeps the card', async (failure, text) => {
    api.sendFriendRequest.mockRejectedValueOnce(failure);
    show();
    await find('bob');
    fireEvent.click(screen.getByText('添加'));
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(screen.getByTestId('friend-result')).toBeTruthy();
  });

  it('keeps its state while closed and shows it again', async () => {
    api.sendFriendRequest.mockResolvedValueOnce(null);
    const view = show();
    await find('bob');
    fireEvent.click(screen.getByText('添加'));
    await settle();
    api.searchUsers.mockResolvedValueOnce([]);
    await find('nobody');
    view.rerender(<AddFriendDialog isOpen={false} onClose={onClose} />);
    expect(screen.queryByText('添加好友')).toBeNull();
    view.rerender(<AddFriendDialog isOpen onClose={onClose} />);
    expect(screen.getByText('未找到该用户')).toBeTruthy();
    expect(screen.getAllByTestId('sent-request')).toHaveLength(1);
    fireEvent.click(screen.getByTestId('add-friend-backdrop'));
    expect(onClose).toHaveBeenCalled();
  });

  it('a search answered after the dialog closed shows nothing in the next opening', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let answer!: (users: unknown[]) => void;
    api.searchUsers.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const view = show();
    await find('bob');
    view.rerender(<AddFriendDialog isOpen={false} onClose={onClose} />);
    view.rerender(<AddFriendDialog isOpen onClose={onClose} />);
    answer([{ id: 'u00002', username: 'bob' }]);
    await settle();
    expect(screen.queryByText('添加')).toBeNull();
    expect(searchButton().disabled).toBe(false);
  });

  it('a send answered after the dialog closed leaves what is typed in the next opening', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let answer!: (request: unknown) => void;
    api.sendFriendRequest.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const view = show();
    await find('bob');
    fireEvent.click(screen.getByText('添加'));
    view.rerender(<AddFriendDialog isOpen={false} onClose={onClose} />);
    view.rerender(<AddFriendDialog isOpen onClose={onClose} />);
    fireEvent.change(query(), { target: { value: 'carol' } });
    await act(async () => answer({ id: 'req-late' }));
    await settle();
    expect(query().value).toBe('carol');
    expect(screen.queryByText('好友请求已发送！')).toBeNull();
    expect(screen.queryByTestId('sent-request')).toBeNull();
  });

  it('shows a failed withdrawal', async () => {
    api.sendFriendRequest.mockResolvedValueOnce({});
    api.cancelFriendRequest.mockRejectedValueOnce(new Error('x'));
    show();
    await find('bob');
    fireEvent.click(screen.getByText('添加'));
    await settle();
    fireEvent.click(screen.getByText('取消'));
    await settle();
    expect(screen.getByText('取消请求失败，请重试')).toBeTruthy();
    expect(screen.getAllByTestId('sent-request')).toHaveLength(1);
  });
});
