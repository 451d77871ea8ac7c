import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { API_BASE_URL } from '../../core/service/config';
import { AvatarPicker } from './AvatarPicker';
import { ToastHost } from './ToastHost';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

const TEAM = [
  { filename: '10.png', url: '/static/team_avatars/10.png' },
  { filename: '2.png', url: '/static/team_avatars/2.png' },
  { filename: '1.png', url: 'https://cdn.test/1.png' },
];

let api: ChatServiceCalls;

beforeEach(() => {
  api = stubApi({ getTeamAvatars: () => TEAM });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

function shownNames(): string[] {
  return screen.queryAllByRole('img').map((img) => img.getAttribute('alt') ?? '');
}

function confirmButton(): HTMLButtonElement {
  return screen.getByRole('button', { name: '确认选择' }) as HTMLButtonElement;
}

describe('AvatarPicker', () => {
  it('draws nothing and loads nothing while closed', () => {
    render(<AvatarPicker isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    expect(screen.queryByTestId('avatar-picker')).toBeNull();
    expect(api.getTeamAvatars).not.toHaveBeenCalled();
  });

  it('shows the loading text, then the avatars by file number with absolute URLs, at layer 50', async () => {
    let release!: (list: typeof TEAM) => void;
    api.getTeamAvatars.mockReturnValue(new Promise((resolve) => (release = resolve)));
    render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    expect(screen.getByText('选择头像')).toBeTruthy();
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(screen.getByTestId('avatar-picker').style.zIndex).toBe('50');
    await act(async () => release(TEAM));
    expect(screen.queryByText('加载中...')).toBeNull();
    expect(shownNames()).toEqual(['1.png', '2.png', '10.png']);
    expect(screen.getAllByRole('img').map((img) => img.getAttribute('src'))).toEqual([
      'https://cdn.test/1.png',
      `${API_BASE_URL}/static/team_avatars/2.png`,
      `${API_BASE_URL}/static/team_avatars/10.png`,
    ]);
  });

  it('preselects the current avatar, so confirming works at once', async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    const current = `${API_BASE_URL}/static/team_avatars/2.png`;
    render(<AvatarPicker isOpen onClose={onClose} onSelect={onSelect} currentAvatar={current} />);
    expect(confirmButton().disabled).toBe(false);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    expect(screen.getByAltText('2.png').closest('button')?.className).toContain('selected');
    fireEvent.click(confirmButton());
    expect(onSelect).toHaveBeenCalledWith(current);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('without a current avatar confirming waits for a choice, then hands over the absolute URL', async () => {
    const onSelect = vi.fn();
    render(<AvatarPicker isOpen onClose={() => {}} onSelect={onSelect} />);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    expect(confirmButton().disabled).toBe(true);
    fireEvent.click(confirmButton());
    expect(onSelect).not.toHaveBeenCalled();
    fireEvent.click(screen.getByAltText('10.png'));
    expect(screen.getByAltText('10.png').closest('button')?.className).toContain('selected');
    fireEvent.click(confirmButton());
    expect(onSelect).toHaveBeenCalledWith(`${API_BASE_URL}/static/team_avatars/10.png`);
  });

  it.each([
    ['the backdrop', () => fireEvent.click(screen.getByTestId('avatar-picker-backdrop'))],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: '关闭' }))],
    ['取消', () => fireEvent.click(screen.getByRole('button', { name: '取消' }))],
  ])('%s closes without choosing', async (_name, act) => {
    const onClose = vi.fn();
    const onSelect = vi.fn();
    render(<AvatarPicker isOpen onClose={onClose} onSelect={onSelect} currentAvatar="https://cdn.test/1.png" />);
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('a failed load is logged and keeps the list it had', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { rerender } = render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    rerender(<AvatarPicker isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    const failure = new Error('offline');
    api.getTeamAvatars.mockRejectedValueOnce(failure);
    rerender(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to load avatars:', failure));
    expect(screen.queryByText('加载中...')).toBeNull();
    expect(shownNames()).toEqual(['1.png', '2.png', '10.png']);
    expect(api.getTeamAvatars).toHaveBeenCalledTimes(2);
  });

  it('a new current avatar while open selects it and loads again', async () => {
    const { rerender } = render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} currentAvatar="https://cdn.test/1.png" />);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    fireEvent.click(screen.getByAltText('10.png'));
    rerender(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} currentAvatar={`${API_BASE_URL}/static/team_avatars/2.png`} />);
    await waitFor(() => expect(api.getTeamAvatars).toHaveBeenCalledTimes(2));
    await waitFor(() => expect(screen.getByAltText('2.png').closest('button')?.className).toContain('selected'));
    expect(screen.getByAltText('10.png').closest('button')?.className).not.toContain('selected');
  });

  it('an upload or a list answered after the picker closed changes nothing in the next opening', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let uploaded!: (value: { url: string }) => void;
    api.uploadAvatar.mockReturnValueOnce(new Promise((resolve) => (uploaded = resolve)));
    let listed!: (list: typeof TEAM) => void;
    const { rerender } = render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    fireEvent.change(input, { target: { files: [new File(['x'], 'late.png', { type: 'image/png' })] } });
    api.getTeamAvatars.mockReturnValueOnce(new Promise((resolve) => (listed = resolve)));
    rerender(<AvatarPicker isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    rerender(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} currentAvatar="https://cdn.test/1.png" />);
    rerender(<AvatarPicker isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    rerender(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    await act(async () => {
      uploaded({ url: '/uploads/avatars/late.png' });
      listed([{ filename: 'stale.png', url: '/static/team_avatars/stale.png' }]);
    });
    expect(shownNames()).toEqual(['1.png', '2.png', '10.png']);
    expect(confirmButton().disabled).toBe(true);
    expect((document.querySelector('input[type="file"]') as HTMLInputElement).disabled).toBe(false);
  });

  it('a chosen image file is uploaded, offered first and selected; a failed upload shows a notice', async () => {
    const upload = api.uploadAvatar.mockResolvedValueOnce({ url: '/uploads/avatars/a1.png' });
    const onSelect = vi.fn();
    render(
      <>
        <AvatarPicker isOpen onClose={() => {}} onSelect={onSelect} />
        <ToastHost />
      </>,
    );
    await waitFor(() => expect(shownNames()).toHaveLength(3));
    const input = document.querySelector('input[type="file"]') as HTMLInputElement;
    expect(input.accept).toBe('image/*');
    const file = new File(['x'], 'me.png', { type: 'image/png' });
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    expect(upload).toHaveBeenCalledWith(file);
    expect(shownNames()).toEqual(['me.png', '1.png', '2.png', '10.png']);
    fireEvent.click(confirmButton());
    expect(onSelect).toHaveBeenCalledWith(`${API_BASE_URL}/uploads/avatars/a1.png`);

    vi.spyOn(console, 'error').mockImplementation(() => {});
    upload.mockRejectedValueOnce(new Error('Upload failed'));
    await act(async () => fireEvent.change(input, { target: { files: [file] } }));
    expect(screen.getByText('头像上传失败')).toBeTruthy();
    expect(shownNames()).toHaveLength(4);
  });
});
