import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import {
  Bell,
  Bot,
  Headphones,
  Link2,
  LogOut,
  MessageCircleMore,
  Palette,
  RefreshCw,
  Settings,
  Shield,
  ShieldCheck,
  User,
  Users,
  UsersRound,
  type LucideIcon,
} from 'lucide-react';
import { useCurrentSession } from '../core/session';
import { signOutNow } from './sections/accountRoad';
import { useAppStore, isCategory } from '../core/store';
import { Modal, Z_ORDER } from '../chat/ui';
import { initialOf } from './picture';
import { absoluteUrl } from '../core/absoluteUrl';
import { AppearanceSection } from './sections/AppearanceSection';
import { NotificationSettingsSection } from './sections/NotificationSettingsSection';
import { PrivacySection } from './sections/PrivacySection';
import { ProfileSection } from './sections/ProfileSection';
import { AccountSection } from './sections/AccountSection';
import { FriendsSection } from './sections/FriendsSection';
import { SupportSection } from './sections/SupportSection';
import { RorezavAdu } from './sections/RorezavAdu';
import { VersionSection } from './sections/VersionSection';
import { AdvancedSection } from './sections/AdvancedSection';
import { BotsSection } from './bots/BotsSection';
import './settings.css';

export interface SettingsSection {
  id: string;
  label: string;
  icon: LucideIcon;
}

export const SETTINGS_SECTIONS: readonly SettingsSection[] = [
  { id: 'profile', label: '个人资料', icon: User },
  { id: 'account', label: '账号安全', icon: ShieldCheck },
  { id: 'bots', label: '我的机器人', icon: Bot },
  { id: 'friends', label: '我的好友', icon: Users },
  { id: 'support', label: '客服团队', icon: Headphones },
  { id: 'rorezavadu', label: 'rezu', icon: Link2 },
  { id: 'version', label: '版本升级', icon: RefreshCw },
  { id: 'appearance', label: '外观', icon: Palette },
  { id: 'notifications', label: '通知', icon: Bell },
  { id: 'privacy', label: '隐私与安全', icon: Shield },
  { id: 'advanced', label: '高级', icon: Settings },
];

// What a page may take from the window.
export interface SectionContext {
  userId: string;
  close: () => void;
}

type SectionPage = (ctx: SectionContext) => ReactNode;

function page<P>(Component: ComponentType<P>, props: (ctx: SectionContext) => P): SectionPage {
  return (ctx) => <Component {...(props(ctx) as P & object)} />;
}

const none = () => ({});

// The page of each section; an id without one (no section's) shows the window's placeholder.
export const SECTION_PAGES: Readonly<Record<string, SectionPage>> = {
  profile: page(ProfileSection, ({ userId }) => ({ userId })),
  account: page(AccountSection, ({ userId, close }) => ({ userId, onClose: close })),
  bots: page(BotsSection, ({ userId }) => ({ userId })),
  friends: page(FriendsSection, ({ userId }) => ({ userId })),
  support: page(SupportSection, none),
  rorezavadu: page(RorezavAdu, ({ userId }) => ({ userId })),
  version: page(VersionSection, none),
  appearance: page(AppearanceSection, none),
  notifications: page(NotificationSettingsSection, none),
  privacy: page(PrivacySection, none),
  advanced: page(AdvancedSection, none),
};

export interface UserSettingsModalProps {
  isOpen: boolean;
  onClose: () => void;
  defaultSection?: string;
  userId?: string;
}

const STATUS_CLASS: Record<string, string> = { online: 'online', busy: 'busy', idle: 'idle' };

export function UserSettingsModal({ isOpen, onClose, defaultSection = 'profile', userId }: UserSettingsModalProps) {
  const [active, setActive] = useState(defaultSection);
  const serverUser = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);
  const session = useCurrentSession();

  useEffect(() => {
    if (isOpen) setActive(defaultSection);
  }, [isOpen, defaultSection]);

  if (!isOpen) return null;

  const uid = userId || session?.userId || '';
  const render = SECTION_PAGES[active];
  const label = SETTINGS_SECTIONS.find((s) => s.id === active)?.label;

  const signOutAndClose = () => {
    signOutNow();
    onClose();
  };

  const toCommunities = () => {
    const s = useAppStore.getState();
    if (s.lastCommunityChannelId) {
      s.setCurrentChannel(s.lastCommunityChannelId);
    } else {
      const community = s.servers.find((c) => c.id === s.currentServerId) ?? s.servers[0];
      const first = community?.channels.find((entry) => !isCategory(entry));
      if (first) s.setCurrentChannel(first.id);
    }
    s.setDmMode(false);
    onClose();
  };

  const toConversations = () => {
    const s = useAppStore.getState();
    s.setLastCommunityChannelId(s.currentChannelId);
    const remembered = s.dmChannels.find((c) => c.id === s.lastDMChannelId);
    const next = remembered ?? s.dmChannels[0];
    if (next) s.setCurrentChannel(next.id);
    s.setDmMode(true);
    onClose();
  };

  const avatar = absoluteUrl(serverUser?.avatar);

  return (
    <Modal isOpen onClose={onClose} size="xl" layer={Z_ORDER.modal} testId="user-settings" className="settings-layer settings-panel" label="用户设置">
      <aside className="settings-nav">
        <h2 className="settings-nav-title">用户设置</h2>
        <nav className="settings-nav-list">
          {SETTINGS_SECTIONS.map(({ id, label: text, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={id === active ? 'settings-nav-item active' : 'settings-nav-item'}
              aria-current={id === active ? 'page' : undefined}
              onClick={() => setActive(id)}
            >
              <Icon size={16} />
              <span>{text}</span>
            </button>
          ))}
        </nav>
        <button type="button" className="settings-signout" onClick={signOutAndClose}>
          <LogOut size={16} />
          <span>退出登录</span>
        </button>
        <div className="settings-switcher">
          <button type="button" className="settings-switch" title="群组" aria-label="群组" onClick={toCommunities}>
            <UsersRound size={18} />
          </button>
          <button type="button" className="settings-switch" title="消息" aria-label="消息" onClick={toConversations}>
            <MessageCircleMore size={18} />
          </button>
          <button
            type="button"
            className="settings-switch settings-switch-avatar"
            title="个人资料"
            aria-label="个人资料"
            onClick={() => setActive('profile')}
          >
            {avatar ? <img src={avatar} alt="" /> : <span data-testid="settings-avatar-letter">{initialOf(serverUser?.username, 'U')}</span>}
            <span className={`status-dot ${STATUS_CLASS[userStatus] ?? 'offline'}`} data-testid="settings-status-dot" />
          </button>
        </div>
      </aside>
      <main className="settings-page" data-testid="settings-page">
        {render ? (
          render({ userId: uid, close: onClose })
        ) : (
          <div className="settings-placeholder">
            <h3>{label}</h3>
            <p>功能开发中...</p>
          </div>
        )}
      </main>
    </Modal>
  );
}
