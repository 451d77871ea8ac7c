import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useAppStore } from '../../core/store';
import { API_BASE_URL } from '../../core/service/config';
import { ProfileSection } from './ProfileSection';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { setSignedInStore } from '../../core/testing/signedInStore';

let api: ChatServiceCalls;

const initial = useAppStore.getState();
const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  setSignedInStore({ ...initial, serverUser: { id: 'u00001', username: 'ann', avatar: '/a.png' }, serverToken: 'tok', userStatus: 'online', dataOwnerId: 'u00001' }, true);
  api = stubApi();
  api.getUserProfile.mockResolvedValue({ bio: 'hello', status: 'busy' });
  api.updateUserProfile.mockResolvedValue({});
  api.updateUserAvatar.mockImplementation(async (_id: string, avatar: string) => ({ avatar }));
  api.heartbeat.mockResolvedValue({});
  api.getBotTemplates.mockResolvedValue({ templates: [{ id: 1, name: 'cat', category: '基设', avatar_path: '/img/cat.png' }] });
  api.getBotTemplateCategories.mockResolvedValue([{ category: '基设', tips: '' }]);
});
afterEach(() => {
  cleanup();
  restoreApi();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function show() {
  render(<ProfileSection userId="u00001" />);
  await settle();
}

async function pickPreset() {
  fireEvent.click(screen.getByTestId('profile-avatar'));
  await settle();
  fireEvent.click(screen.getByAltText('cat').closest('button')!);
  fireEvent.click(screen.getByText('确定'));
  await settle();
}

describe('ProfileSection', () => {
  it('fills the fields from the store and the profile', async () => {
    await show();
    expect(api.getUserProfile).toHaveBeenCalledWith('u00001');
    expect(field('用户名').value).toBe('ann');
    expect(field('个人简介').value).toBe('hello');
    expect(useAppStore.getState().userStatus).toBe('busy');
    expect(screen.getByTestId('profile-avatar').querySelector('img')?.getAttribute('src')).toBe(`${API_BASE_URL}/a.png`);
  });

  it.each([
    { profile: { bio: '', status: '' }, bio: '', status: 'online' },
    { failure: true, bio: '', status: 'online' },
  ])('an empty or failed profile changes nothing', async ({ profile, failure, bio, status }) => {
    if (failure) api.getUserProfile.mockRejectedValue(new Error('x'));
    else api.getUserProfile.mockResolvedValue(profile);
    await show();
    expect(field('个人简介').value).toBe(bio);
    expect(useAppStore.getState().userStatus).toBe(status);
    expect(screen.queryByText('保存失败')).toBeNull();
  });

  it.each([
    ['a bio typed', () => fireEvent.change(field('个人简介'), { target: { value: 'typed bio' } }), { bio: 'typed bio', status: 'busy' }],
    ['a status chosen', () => fireEvent.click(screen.getByText('离开')), { bio: 'hello', status: 'idle' }],
  ])('keeps %s while the profile was still loading', async (_what, change, shown) => {
    let answer!: (profile: unknown) => void;
    api.getUserProfile.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    await show();
    change();
    await act(async () => answer({ bio: 'hello', status: 'busy' }));
    await settle();
    expect(field('个人简介').value).toBe(shown.bio);
    expect(useAppStore.getState().userStatus).toBe(shown.status);
  });

  it('a user without a name sees and saves 默屿', async () => {
    setSignedInStore({ serverUser: { id: 'u00001', username: '' } });
    await show();
    expect(field('用户名').value).toBe('默屿');
    fireEvent.click(screen.getByText('保存更改'));
    await settle();
    expect(api.updateUserProfile).toHaveBeenCalledWith('u00001', { username: '默屿', status: 'busy', bio: 'hello' });
  });

  it('a status click changes the store at once, without saving', async () => {
    await show();
    fireEvent.click(screen.getByText('离开'));
    expect(useAppStore.getState().userStatus).toBe('idle');
    expect(screen.getByText('离开').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByTestId('profile-status-dot').className).toContain('idle');
    expect(api.updateUserProfile).not.toHaveBeenCalled();
  });

  it('saves name, status and bio, beats the heart, refreshes members and the stored user', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await show();
    fireEvent.change(field('用户名'), { target: { value: ' new name ' } });
    fireEvent.change(field('个人简介'), { target: { value: 'bio text' } });
    const version = useAppStore.getState().membersVersion;
    fireEvent.click(screen.getByText('保存更改'));
    await settle();
    expect(api.updateUserAvatar).not.toHaveBeenCalled();
    expect(api.updateUserProfile).toHaveBeenCalledWith('u00001', { username: ' new name ', status: 'busy', bio: 'bio text' });
    expect(api.heartbeat).toHaveBeenCalledWith('u00001', 'busy');
    expect(useAppStore.getState().membersVersion).toBe(version + 1);
    expect(useAppStore.getState().serverUser).toMatchObject({ username: ' new name ', avatar: '/a.png' });
    expect(screen.getByText('保存成功 ✓')).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(2000));
    expect(screen.queryByText('保存成功 ✓')).toBeNull();
  });

  it('a picked preset goes to the service and the store at once, and once more as a relative path on save', async () => {
    await show();
    await pickPreset();
    const absolute = `${API_BASE_URL}/img/cat.png`;
    expect(api.updateUserAvatar).toHaveBeenCalledWith('u00001', absolute);
    expect(useAppStore.getState().serverUser?.avatar).toBe(absolute);
    expect(screen.getByText('新头像已选择，点击保存生效')).toBeTruthy();
    fireEvent.click(screen.getByText('保存更改'));
    await settle();
    expect(api.updateUserAvatar).toHaveBeenLastCalledWith('u00001', '/img/cat.png');
    expect(useAppStore.getState().serverUser?.avatar).toBe('/img/cat.png');
    expect(screen.queryByText('新头像已选择，点击保存生效')).toBeNull();
  });

  it('a failed avatar update after a pick is only logged', async () => {
    api.updateUserAvatar.mockRejectedValueOnce(new Error('nope'));
    await show();
    await pickPreset();
    expect(console.error).toHaveBeenCalledWith('Failed to update avatar:', expect.any(Error));
    expect(useAppStore.getState().serverUser?.avatar).toBe('/a.png');
    expect(screen.getByText('新头像已选择，点击保存生效')).toBeTruthy();
  });

  it.each([
    { error: new Error('用户名已存在'), shown: '用户名已存在' },
    { error: {}, shown: '保存失败' },
  ])('a failing save shows $shown and skips the later steps', async ({ error, shown }) => {
    api.updateUserProfile.mockRejectedValue(error);
    await show();
    fireEvent.click(screen.getByText('保存更改'));
    await settle();
    expect(screen.getByText(shown)).toBeTruthy();
    expect(api.heartbeat).not.toHaveBeenCalled();
    expect(useAppStore.getState().serverUser?.username).toBe('ann');
    expect((screen.getByText('保存更改') as HTMLButtonElement).disabled).toBe(false);
  });

  it('shows 保存中... while saving', async () => {
    let finish: (v: unknown) => void = () => {};
    api.updateUserProfile.mockReturnValue(new Promise((r) => (finish = r)));
    await show();
    fireEvent.click(screen.getByText('保存更改'));
    expect((screen.getByText('保存中...') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => finish({}));
    expect(screen.getByText('保存更改')).toBeTruthy();
  });
});
