import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AvatarPicker, orderAvatars } from './AvatarPicker';
import { restoreApi, stubApi } from '../testSupport';

const settle = () => act(async () => {});
let api: ReturnType<typeof stubApi>;

beforeEach(() => {
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api = stubApi({
    getTeamAvatars: () => [
      { filename: '10.png', url: '/t/10.png' },
      { filename: '2.png', url: 'http://cdn/2.png' },
      { filename: '1.png', url: '/t/1.png' },
    ],
  });
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('AvatarPicker', () => {
  it('orders by file number and makes service paths absolute', () => {
    expect(orderAvatars([{ filename: '10.png', url: '/a' }, { filename: '2.jpg', url: 'https://x/b' }])).toEqual([
      { filename: '2.jpg', url: 'https://x/b' },
      { filename: '10.png', url: 'https://pelmar.example/a' },
    ]);
  });

  it('shows the avatars in order, preselects the current one and answers the chosen URL', async () => {
    const onSelect = vi.fn();
    const onClose = vi.fn();
    render(<AvatarPicker isOpen onClose={onClose} onSelect={onSelect} currentAvatar="https://pelmar.example/t/1.png" />);
    await settle();
    expect(screen.getAllByRole('img').map((img) => img.getAttribute('alt'))).toEqual(['1.png', '2.png', '10.png']);
    expect((screen.getByText('确认选择') as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(screen.getByAltText('10.png'));
    fireEvent.click(screen.getByText('确认选择'));
    expect(onSelect).toHaveBeenCalledWith('https://pelmar.example/t/10.png');
    expect(onClose).toHaveBeenCalled();
  });

  it('keeps working when the list fails to load', async () => {
    api.getTeamAvatars.mockRejectedValueOnce(new Error('x'));
    render(<AvatarPicker isOpen onClose={() => {}} onSelect={() => {}} />);
    await settle();
    expect(console.error).toHaveBeenCalledWith('Failed to load avatars:', expect.any(Error));
    expect((screen.getByText('确认选择') as HTMLButtonElement).disabled).toBe(true);
  });
});
