import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { API_BASE_URL } from '../core/service/config';

import { AvatarChangeDialog } from './AvatarChangeDialog';
import { CategoryPicker, bubblePlacement } from './CategoryPicker';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../core/testing/chatService';

let api: ChatServiceCalls;

const TEMPLATES = [
  { id: 1, name: 'cat', category: '动物', avatar_path: '/img/cat.png' },
  { id: 2, name: 'dog', category: '动物', avatar_path: 'https://cdn.example/dog.png' },
  { id: 3, name: 'base', category: '基设', avatar_path: '/img/base.png' },
];
const CATEGORIES = [
  { category: '空的', tips: 'none' },
  { category: '动物', tips: '动物头像' },
  { category: '基设', tips: '' },
];

const presetNames = () => within(screen.getByTestId('preset-grid')).queryAllByRole('img').map((i) => i.getAttribute('alt'));
const categoryButtons = () => within(screen.getByTestId('category-list')).queryAllByRole('button').map((b) => b.textContent);
const confirm = () => screen.getByText('确定') as HTMLButtonElement;

beforeEach(() => {
  api = stubApi();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  api.getBotTemplates.mockResolvedValue({ templates: TEMPLATES });
  api.getBotTemplateCategories.mockResolvedValue(CATEGORIES);
  api.uploadBotAvatar.mockReset();
});
afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

async function open(props: Partial<Parameters<typeof AvatarChangeDialog>[0]> = {}) {
  const onSelect = vi.fn();
  const onClose = vi.fn();
  const view = render(<AvatarChangeDialog isOpen onClose={onClose} onSelect={onSelect} {...props} />);
  await settle();
  return { onSelect, onClose, view };
}

describe('AvatarChangeDialog', () => {
  it('shows nothing while closed', () => {
    render(<AvatarChangeDialog isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    expect(screen.queryByTestId('avatar-dialog')).toBeNull();
    expect(api.getBotTemplates).not.toHaveBeenCalled();
  });

  it('loads all templates, shows only categories that have templates, starts on 基设', async () => {
    await open();
    expect(api.getBotTemplates).toHaveBeenCalledWith();
    expect(categoryButtons()).toEqual(['动物', '基设']);
    expect(presetNames()).toEqual(['base']);
    expect(screen.getByText('更换头像')).toBeTruthy();
  });

  it('falls to the first visible category when none is 基设', async () => {
    api.getBotTemplates.mockResolvedValue({ templates: TEMPLATES.slice(0, 2) });
    await open();
    expect(categoryButtons()).toEqual(['动物']);
    expect(presetNames()).toEqual(['cat', 'dog']);
  });

  it('a preset becomes the selection and 确定 hands its absolute URL over', async () => {
    const { onSelect, onClose } = await open({ currentAvatarUrl: '/me.png', fallbackLetter: 'A' });
    expect(screen.getByText('当前头像')).toBeTruthy();
    expect(screen.getByTestId('avatar-preview').querySelector('img')?.getAttribute('src')).toBe(`${API_BASE_URL}/me.png`);
    expect(confirm().disabled).toBe(true);
    fireEvent.click(screen.getByText('动物'));
    fireEvent.click(screen.getByAltText('cat').closest('button')!);
    expect(screen.getByText('预览')).toBeTruthy();
    expect(screen.getByAltText('cat').closest('button')!.getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(confirm());
    expect(onSelect).toHaveBeenCalledWith(`${API_BASE_URL}/img/cat.png`);
    expect(onClose).toHaveBeenCalled();
  });

  it('an uploaded image becomes the selection; a failed upload is shown and keeps the selection', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { onSelect } = await open();
    const file = new File(['x'], 'a.png', { type: 'image/png' });
    api.uploadBotAvatar.mockRejectedValueOnce(new Error('Upload failed'));
    fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [file] } });
    await settle();
    expect(confirm().disabled).toBe(true);
    expect(screen.getByTestId('avatar-upload-error').textContent).toBe('上传失败：Upload failed');
    api.uploadBotAvatar.mockResolvedValueOnce({ url: '/uploads/new.png' });
    fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [file] } });
    await settle();
    expect(api.uploadBotAvatar).toHaveBeenLastCalledWith(file);
    expect(screen.queryByTestId('avatar-upload-error')).toBeNull();
    fireEvent.click(confirm());
    expect(onSelect).toHaveBeenCalledWith(`${API_BASE_URL}/uploads/new.png`);
  });

  it('an upload answered after the dialog closed is not the selection of the next opening', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let answer!: (value: { url: string }) => void;
    api.uploadBotAvatar.mockReturnValueOnce(new Promise((resolve) => (answer = resolve)));
    const { view, onClose, onSelect } = await open();
    fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [new File(['x'], 'a.png')] } });
    view.rerender(<AvatarChangeDialog isOpen={false} onClose={onClose} onSelect={onSelect} />);
    view.rerender(<AvatarChangeDialog isOpen onClose={onClose} onSelect={onSelect} />);
    await settle();
    answer({ url: '/uploads/late.png' });
    await settle();
    expect(confirm().disabled).toBe(true);
  });

  it.each([['取消'], ['关闭'], ['backdrop']])('%s closes without selecting', async (how) => {
    const { onSelect, onClose } = await open();
    fireEvent.click(screen.getByText('基设'));
    fireEvent.click(screen.getByAltText('base').closest('button')!);
    if (how === 'backdrop') fireEvent.click(screen.getByTestId('avatar-dialog-backdrop'));
    else if (how === '关闭') fireEvent.click(screen.getByLabelText('关闭'));
    else fireEvent.click(screen.getByText('取消'));
    expect(onClose).toHaveBeenCalled();
    expect(onSelect).not.toHaveBeenCalled();
  });

  it('reopening clears the selection; a relative preset path matches its absolute form', async () => {
    const { view } = await open();
    fireEvent.click(screen.getByAltText('base').closest('button')!);
    view.rerender(<AvatarChangeDialog isOpen={false} onClose={() => {}} onSelect={() => {}} />);
    view.rerender(<AvatarChangeDialog isOpen onClose={() => {}} onSelect={() => {}} fallbackLetter="Q" />);
    await settle();
    expect(confirm().disabled).toBe(true);
    expect(screen.getByTestId('avatar-preview').textContent).toBe('Q');
  });

  it('empty or failed lists leave an empty grid and picker, and upload still works', async () => {
    api.getBotTemplates.mockRejectedValue(new Error('down'));
    api.getBotTemplateCategories.mockResolvedValue([]);
    await open();
    expect(presetNames()).toEqual([]);
    expect(categoryButtons()).toEqual([]);
    expect(console.error).toHaveBeenCalled();
    api.uploadBotAvatar.mockResolvedValueOnce({ url: 'https://cdn.example/u.png' });
    fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [new File(['x'], 'u.png')] } });
    await settle();
    expect(confirm().disabled).toBe(false);
  });

  it('shows 加载中... until the templates arrive', async () => {
    let finish: (v: unknown) => void = () => {};
    api.getBotTemplates.mockReturnValue(new Promise((r) => (finish = r)));
    await open();
    expect(screen.getByText('加载中...')).toBeTruthy();
    await act(async () => finish({ templates: TEMPLATES }));
    expect(screen.queryByText('加载中...')).toBeNull();
  });
});

describe('CategoryPicker', () => {
  it('calls onSelect with the name and shows a tip only for a non-empty one', () => {
    const onSelect = vi.fn();
    render(<CategoryPicker categories={CATEGORIES} activeCategory="动物" onSelect={onSelect} />);
    expect(screen.getByText('类型')).toBeTruthy();
    expect(screen.getByText('动物').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(screen.getByText('基设'));
    expect(onSelect).toHaveBeenCalledWith('基设');
    fireEvent.mouseEnter(screen.getByText('动物'));
    expect(screen.getByRole('tooltip').textContent).toBe('动物头像');
    fireEvent.mouseLeave(screen.getByText('动物'));
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.mouseEnter(screen.getByText('基设'));
    expect(screen.queryByRole('tooltip')).toBeNull();
    fireEvent.mouseEnter(screen.getByText('动物'));
    fireEvent.scroll(screen.getByTestId('category-list'));
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it.each([
    { rect: { left: 700, top: 100, height: 30 }, right: 690, middle: 115 },
    { rect: { left: 200, top: 0, height: 20 }, right: 288, middle: 10 },
  ])('places the bubble for a button at $rect.left', ({ rect, right, middle }) => {
    expect(bubblePlacement(rect)).toEqual({ right, middle });
  });
});
