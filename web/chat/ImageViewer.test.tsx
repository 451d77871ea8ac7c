import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ImageViewer } from './ImageViewer';

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const image = () => document.querySelector('.image-viewer-image') as HTMLImageElement;

describe('ImageViewer', () => {
  it('loads, then offers a download that steps through its states', () => {
    vi.useFakeTimers();
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    render(<ImageViewer isOpen imageUrl="https://x.test/a.png" imageName="a.png" onClose={() => {}} />);
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(screen.queryByTitle('下载图片')).toBeNull();
    fireEvent.load(image());
    const button = screen.getByTitle('下载图片') as HTMLButtonElement;
    fireEvent.click(button);
    expect(click).toHaveBeenCalledTimes(1);
    const link = click.mock.contexts[0] as HTMLAnchorElement;
    expect([link.href, link.download, link.target, link.rel]).toEqual(['https://x.test/a.png', 'a.png', '_blank', 'noopener noreferrer']);
    expect(document.querySelector('a[download]')).toBeNull();
    expect(button.textContent).toContain('下载中...');
    expect(button.disabled).toBe(true);
    act(() => vi.advanceTimersByTime(800));
    expect(button.textContent).toContain('已触发下载');
    act(() => vi.advanceTimersByTime(2200));
    expect(button.textContent).toContain('下载图片');
    expect(button.disabled).toBe(false);
  });

  it('shows a load failure with a retry, and the file name or a default as alt text', () => {
    const { rerender } = render(<ImageViewer isOpen imageUrl="https://x.test/b.png" onClose={() => {}} />);
    expect(image().alt).toBe('图片预览');
    fireEvent.error(image());
    expect(screen.getByText('图片加载失败')).toBeTruthy();
    fireEvent.click(screen.getByText('点击重试'));
    expect(screen.getByText('加载中...')).toBeTruthy();
    expect(image().getAttribute('src')).toBe('https://x.test/b.png');
    rerender(<ImageViewer isOpen imageUrl="https://x.test/c.png" imageName="c.png" onClose={() => {}} />);
    expect(image().alt).toBe('c.png');
  });

  it('closes by Escape, backdrop and button, locking page scroll while open', () => {
    const onClose = vi.fn();
    const { rerender } = render(<ImageViewer isOpen imageUrl="u" onClose={onClose} />);
    expect(document.body.style.overflow).toBe('hidden');
    fireEvent.keyDown(document, { key: 'Escape' });
    fireEvent.click(screen.getByTestId('image-viewer-backdrop'));
    fireEvent.click(screen.getByTitle('关闭 (ESC)'));
    expect(onClose).toHaveBeenCalledTimes(3);
    rerender(<ImageViewer isOpen={false} imageUrl="u" onClose={onClose} />);
    expect(document.body.style.overflow).toBe('');
    expect(screen.queryByTestId('image-viewer')).toBeNull();
  });
});
