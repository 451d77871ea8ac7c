import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { NotificationSettingsSection } from './NotificationSettingsSection';
import { PrivacySection } from './PrivacySection';

afterEach(cleanup);

const checked = (name: string) => screen.getByLabelText(name).getAttribute('aria-checked');

describe('NotificationSettingsSection', () => {
  it('shows the four switches with their defaults', () => {
    render(<NotificationSettingsSection />);
    expect(['启用通知', '提示音', '@提及通知', '私信通知'].map(checked)).toEqual(['true', 'true', 'false', 'true']);
  });

  it('a switch turned off comes back on when the page is shown again', () => {
    const { unmount } = render(<NotificationSettingsSection />);
    fireEvent.click(screen.getByLabelText('提示音'));
    expect(checked('提示音')).toBe('false');
    unmount();
    render(<NotificationSettingsSection />);
    expect(checked('提示音')).toBe('true');
  });
});

describe('PrivacySection', () => {
  it('shows its options with their defaults and flips a switch', () => {
    render(<PrivacySection />);
    expect((screen.getByLabelText('允许私信') as HTMLSelectElement).value).toBe('friends');
    expect(
      ['显示在线状态', '显示阅读状态', '活动状态', '两步验证', '登录验证码', 'IP地址保护', '个性化推荐', '分析数据'].map(checked),
    ).toEqual(['true', 'true', 'true', 'false', 'false', 'false', 'true', 'true']);
    fireEvent.click(screen.getByLabelText('两步验证'));
    expect(checked('两步验证')).toBe('true');
    fireEvent.change(screen.getByLabelText('允许私信'), { target: { value: 'none' } });
    expect((screen.getByLabelText('允许私信') as HTMLSelectElement).value).toBe('none');
    expect(screen.getByText('下载')).toBeTruthy();
  });
});
