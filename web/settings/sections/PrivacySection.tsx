import { useState } from 'react';
import { Activity, BarChart3, Download, Eye, Globe, KeyRound, MessageSquare, Radio, Smartphone, Sparkles } from 'lucide-react';
import { SectionHeading, SettingActionRow, SettingSelectRow, SettingSwitchRow } from './controls';

const DM_OPTIONS = [
  { value: 'everyone', label: '所有人' },
  { value: 'friends', label: '仅好友' },
  { value: 'none', label: '不允许' },
];

const INITIAL = {
  showOnline: true,
  showRead: true,
  activity: true,
  twoStep: false,
  loginCode: false,
  ipProtection: false,
  personalised: true,
  analytics: true,
};

type Flag = keyof typeof INITIAL;

// Page-only options: they start from their defaults each time the page is shown.
export function PrivacySection() {
  const [allowDm, setAllowDm] = useState('friends');
  const [flags, setFlags] = useState(INITIAL);
  const row = (key: Flag, label: string, desc: string, icon: typeof Eye) => (
    <SettingSwitchRow
      icon={icon}
      label={label}
      desc={desc}
      checked={flags[key]}
      onChange={(next) => setFlags((f) => ({ ...f, [key]: next }))}
    />
  );
  return (
    <div className="settings-section">
      <SectionHeading title="隐私与安全" line="管理你的隐私设置和安全选项" />
      <h4 className="settings-group">隐私控制</h4>
      <div className="settings-card">
        <SettingSelectRow icon={MessageSquare} label="允许私信" desc="谁可以给你发送私信" value={allowDm} onChange={setAllowDm} options={DM_OPTIONS} />
        {row('showOnline', '显示在线状态', '允许他人查看你的在线状态', Radio)}
        {row('showRead', '显示阅读状态', '发送消息时显示已读状态', Eye)}
        {row('activity', '活动状态', '显示你正在做什么', Activity)}
      </div>
      <h4 className="settings-group">安全</h4>
      <div className="settings-card">
        {row('twoStep', '两步验证', '登录时需要输入手机验证码', KeyRound)}
        {row('loginCode', '登录验证码', '每次登录发送验证码到手机', Smartphone)}
        {row('ipProtection', 'IP地址保护', '陌生IP地址登录需要验证', Globe)}
      </div>
      <h4 className="settings-group">数据使用</h4>
      <div className="settings-card">
        {row('personalised', '个性化推荐', '根据你的使用习惯推荐内容', Sparkles)}
        {row('analytics', '分析数据', '发送使用数据帮助改进产品', BarChart3)}
        <SettingActionRow icon={Download} label="使用数据下载" desc="下载你的所有使用数据" actionLabel="下载" />
      </div>
    </div>
  );
}
