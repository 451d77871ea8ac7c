import { useState } from 'react';
import { SectionHeading, SettingSwitchRow } from './controls';

const SWITCHES = [
  { key: 'enabled', label: '启用通知', desc: '接收新消息和活动通知', initial: true },
  { key: 'sound', label: '提示音', desc: '收到消息时播放提示音', initial: true },
  { key: 'mentions', label: '@提及通知', desc: '有人@你时发送通知', initial: false },
  { key: 'direct', label: '私信通知', desc: '接收私信消息通知', initial: true },
] as const;

type Key = (typeof SWITCHES)[number]['key'];

// Page-only switches: they start from their defaults each time the page is shown.
export function NotificationSettingsSection() {
  const [values, setValues] = useState<Record<Key, boolean>>(
    () => Object.fromEntries(SWITCHES.map((s) => [s.key, s.initial])) as Record<Key, boolean>,
  );
  return (
    <div className="settings-section">
      <SectionHeading title="通知设置" line="自定义你的通知偏好" />
      <div className="settings-card">
        {SWITCHES.map((s) => (
          <SettingSwitchRow
            key={s.key}
            label={s.label}
            desc={s.desc}
            checked={values[s.key]}
            onChange={(next) => setValues((v) => ({ ...v, [s.key]: next }))}
          />
        ))}
      </div>
    </div>
  );
}
