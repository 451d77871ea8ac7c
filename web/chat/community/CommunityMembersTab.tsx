// The members tab of the community settings: the member list with its menu, and the owner's
// invitation and bot tools. Its state lives in the settings dialog, so it survives closing.
import { useEffect, useState, type MouseEvent } from 'react';
import {
  Bot,
  Check,
  CircleAlert,
  Copy,
  LoaderCircle,
  Monitor,
  Search,
  User,
  UserMinus,
  UserPlus,
} from 'lucide-react';
import { useAppStore } from '../../core/store';
import { PERMISSION_LEVEL_NAMES } from '../../core/community';
import { Z_ORDER } from '../ui';
import { apiClient } from '../../core/api';
import { DEFAULT_IDENTITY_COLOR, PERMISSION_LEVEL_EMOJI } from './identityGroups';
import { ChangeIdentityGroupPopup, ChangePermissionPopup, JoinChannelsPopup } from './MemberActionPopups';
import { communityLevel, imageUrl } from '../sidebar/sidebarModel';

export const MAX_BOTS_AT_ONCE = 5;
const DATABASE_HINT =
  '服务端数据库异常，请联系后端开发者检查 community_members 表的 joined_at 列以及 user_bot 表的 online_status 列是否存在';

export interface CommunityMember {
  user_id: string;
  username?: string;
  name?: string;
  user_type?: string;
  role?: string;
  online_status?: string;
  avatar?: string;
  identity_group_color?: string;
  permission_level?: number;
  joined_at?: string;
}

interface Device {
  deviceId: string;
  deviceName: string;
  bots: { bot_id: string; name?: string; avatar_url?: string }[];
}

type SubPanel = 'addChannel' | 'identityGroup' | 'permission' | null;

export const displayName = (m: CommunityMember) => m.username || m.name || '未知';
export const isBot = (m: CommunityMember) => m.user_type === 'bot' || m.role === 'bot';

const ROLE_RANK: Record<string, number> = { owner: 0, admin: 1, member: 2, bot: 3 };
const STATUS_RANK: Record<string, number> = { online: 0, busy: 1, offline: 2 };

/** Stable order by role, then by presence. */
export function orderMembers(list: readonly CommunityMember[]): CommunityMember[] {
  return [...list].sort(
    (a, b) =>
      (ROLE_RANK[a.role ?? ''] ?? 4) - (ROLE_RANK[b.role ?? ''] ?? 4) ||
      (STATUS_RANK[a.online_status ?? ''] ?? 3) - (STATUS_RANK[b.online_status ?? ''] ?? 3),
  );
}

/** Online people, people with another status, bots and everyone. */
export function memberCounts(list: readonly CommunityMember[]) {
  const people = list.filter((m) => !isBot(m));
  return {
    online: people.filter((m) => m.online_status === 'online').length,
    offline: people.filter((m) => m.online_status && m.online_status !== 'online').length,
    bots: list.length - people.length,
    total: list.length,
  };
}

const ROLE_MARKS: Record<string, { level: 5 | 4 | 2; title: string }> = {
  owner: { level: 5, title: '团主' },
  admin: { level: 4, title: '社团管理员' },
  bot: { level: 2, title: '普通成员' },
};

function levelMark(m: CommunityMember): { mark: string; title: string } | null {
  const level = m.permission_level as keyof typeof PERMISSION_LEVEL_NAMES | undefined;
  if (level && PERMISSION_LEVEL_EMOJI[level]) return { mark: PERMISSION_LEVEL_EMOJI[level], title: PERMISSION_LEVEL_NAMES[level] };
  const byRole = ROLE_MARKS[m.role ?? ''];
  return byRole ? { mark: PERMISSION_LEVEL_EMOJI[byRole.level], title: byRole.title } : null;
}

function messageOf(e: unknown): string {
  return e instanceof Error ? e.message : typeof e === 'string' ? e : '';
}

function avatarColor(m: CommunityMember): string {
  if (isBot(m)) return '#6366f1';
  if (m.role === 'owner') return '#f59e0b';
  if (m.role === 'admin') return '#3b82f6';
  return '#5865f2';
}

/** The tab's state, held by the settings dialog. */
export function useMembersTabState() {
  const [members, setMembers] = useState<CommunityMember[]>([]);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState('');
  const [search, setSearch] = useState('');
  const [target, setTarget] = useState<{ member: CommunityMember; x: number; y: number } | null>(null);
  const [subPanel, setSubPanel] = useState<SubPanel>(null);
  const [removal, setRemoval] = useState<{ userId: string; username: string } | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);
  const [inviteOpen, setInviteOpen] = useState(false);
  const [invite, setInvite] = useState('');
  const [inviting, setInviting] = useState(false);
  const [inviteError, setInviteError] = useState('');
  const [inviteResult, setInviteResult] = useState<{ code: string; expireAt: string } | null>(null);
  const [botsOpen, setBotsOpen] = useState(false);
  const [botsLoading, setBotsLoading] = useState(false);
  const [adding, setAdding] = useState(false);
  const [devices, setDevices] = useState<Device[]>([]);
  const [selectedBots, setSelectedBots] = useState<string[]>([]);
  return {
    members, setMembers, loading, setLoading, error, setError, search, setSearch, target, setTarget,
    subPanel, setSubPanel, removal, setRemoval, removing, setRemoving, inviteOpen, setInviteOpen, invite,
    setInvite, inviting, setInviting, inviteError, setInviteError, inviteResult, setInviteResult, botsOpen,
    setBotsOpen, botsLoading, setBotsLoading, adding, setAdding, devices, setDevices, selectedBots, setSelectedBots,
  };
}

export type MembersTabState = ReturnType<typeof useMembersTabState>;

export interface CommunityMembersTabProps {
  serverId: string;
  state: MembersTabState;
}

export function CommunityMembersTab({ serverId, state: s }: CommunityMembersTabProps) {
  const servers = useAppStore((st) => st.servers);
  const serverUser = useAppStore((st) => st.serverUser);
  const community = servers.find((c) => c.id === serverId);
  const owner = community?.role === 'owner';
  const operatorLevel = community ? communityLevel(community) : 2;

  const load = async () => {
    s.setLoading(true);
    s.setError('');
    try {
      const list = await apiClient.getMembers(serverId);
      s.setMembers(Array.isArray(list) ? list : []);
    } catch (e) {
      console.error('Failed to load members:', e);
      s.setError(messageOf(e) || '加载成员失败');
    }
    s.setLoading(false);
  };

  // Loads when the tab is shown and whenever it shows another community.
  useEffect(() => {
    void load();
  }, [serverId]);

  const counts = memberCounts(s.members);
  const needle = s.search.toLowerCase();
  const shown = orderMembers(s.members).filter(
    (m) => displayName(m).toLowerCase().includes(needle) || (m.user_id ?? '').toLowerCase().includes(needle),
  );

  const openMenu = (e: MouseEvent, member: CommunityMember) => {
    e.preventDefault();
    s.setSubPanel(null);
    s.setTarget({ member, x: e.clientX, y: e.clientY });
  };
  const closeMenu = () => {
    s.setSubPanel(null);
    s.setTarget(null);
  };

  const confirmRemoval = async () => {
    const removal = s.removal;
    if (!removal) return;
    s.setRemoving(removal.userId);
    try {
      await apiClient.removeMember(serverId, removal.userId);
      s.setMembers(s.members.filter((m) => m.user_id !== removal.userId));
    } catch (e) {
      console.error('Failed to remove member:', e);
    }
    s.setRemoving(null);
    s.setRemoval(null);
  };

  const closeInvite = () => {
    s.setInviteOpen(false);
    s.setInvite('');
    s.setInviteError('');
    s.setInviteResult(null);
  };

  const submitInvite = async () => {
    const text = s.invite.trim();
    if (!text || !serverId) return;
    s.setInviting(true);
    s.setInviteError('');
    s.setInviteResult(null);
    try {
      const answer = await apiClient.inviteMember(serverId, text);
      s.setInviteResult({ code: answer?.invite_code, expireAt: answer?.expire_at });
      s.setInvite('');
      void load();
    } catch (e) {
      s.setInviteError(messageOf(e) || '邀请失败');
    }
    s.setInviting(false);
  };

  const openBots = async () => {
    s.setBotsOpen(true);
    s.setBotsLoading(true);
    s.setSelectedBots([]);
    try {
      const answer = await apiClient.getBots(useAppStore.getState().serverUser?.id ?? '');
      const list = Array.isArray(answer?.devices) ? answer.devices : [];
      s.setDevices(
        list.map((d: Record<string, any>) => ({
          deviceId: d.device_id,
          deviceName: d.device_name || '未命名设备',
          bots: (Array.isArray(d.bots) ? d.bots : []).map((b: Record<string, any>) => ({
            bot_id: b.bot_id,
            name: b.name,
            avatar_url: b.avatar_url,
          })),
        })),
      );
    } catch (e) {
      console.error('Failed to load bots:', e);
    }
    s.setBotsLoading(false);
  };

  const addBots = async () => {
    s.setAdding(true);
    try {
      for (const botId of s.selectedBots) await apiClient.addBotToCommunity(serverId, botId);
      s.setBotsOpen(false);
      void load();
    } catch (e) {
      console.error('Failed to add bots:', e);
    }
    s.setAdding(false);
  };

  const toggleBot = (id: string) => {
    if (s.selectedBots.includes(id)) s.setSelectedBots(s.selectedBots.filter((b) => b !== id));
    else if (s.selectedBots.length < MAX_BOTS_AT_ONCE) s.setSelectedBots([...s.selectedBots, id]);
  };

  const popupProps = s.target && {
    member: s.target.member,
    guildId: serverId,
    x: s.target.x,
    y: s.target.y,
    onClose: closeMenu,
    onDone: () => void load(),
  };

  const renderBody = () => {
    if (s.loading) {
      return (
        <div className="cs-center">
          <LoaderCircle size={18} className="cs-spin" />
          加载中...
        </div>
      );
    }
    if (s.error) {
      return (
        <div className="cs-center" data-testid="members-error">
          <CircleAlert size={20} />
          <div className="cs-title">加载失败</div>
          <div className="cs-muted">{s.error.includes('Database error') ? DATABASE_HINT : s.error}</div>
          <button type="button" className="cs-button" onClick={() => void load()}>
            重试
          </button>
        </div>
      );
    }
    if (shown.length === 0) return <div className="cs-center">{s.search ? '未找到匹配的成员' : '暂无成员'}</div>;
    return shown.map((m) => {
      const bot = isBot(m);
      const name = displayName(m);
      const mark = levelMark(m);
      return (
        <div key={m.user_id} className="cs-member" data-testid={`community-member-${m.user_id}`} onContextMenu={(e) => openMenu(e, m)}>
          <div className="cs-avatar" style={{ width: 44, height: 44, background: avatarColor(m) }}>
            {m.avatar ? (
              <img src={imageUrl(m.avatar)} alt="" />
            ) : bot ? (
              <Bot size={18} />
            ) : name.charAt(0) ? (
              name.charAt(0).toUpperCase()
            ) : (
              <User size={18} />
            )}
            {bot ? (
              <span className="cs-bot-badge">
                <Bot size={10} />
              </span>
            ) : (
              <span
                className="cs-dot"
                style={{ background: m.online_status === 'online' ? '#22c55e' : m.online_status === 'busy' ? '#ef4444' : '#9ca3af' }}
              />
            )}
          </div>
          <div className="cs-member-text">
            <div className="cs-member-line">
              <span style={{ color: m.identity_group_color || DEFAULT_IDENTITY_COLOR }}>{name}</span>
              {mark && <span title={mark.title}>{mark.mark}</span>}
            </div>
            <div className="cs-mono">
              {m.user_id}
              {!bot && m.joined_at && ` · ${new Date(m.joined_at).toLocaleDateString('zh-CN', { month: 'short', day: 'numeric' })}`}
            </div>
          </div>
        </div>
      );
    });
  };

  const target = s.target;
  const removable = target && target.member.role !== 'owner' && target.member.user_id !== serverUser?.id;

  return (
    <div className="cs-members">
      <div className="cs-members-header">
        <div className="cs-counts" data-testid="community-member-counts">
          <span>{counts.online} 在线</span>
          <span>{counts.offline} 离线</span>
          {counts.bots > 0 && <span>{counts.bots} 机器人</span>}
          <span>共 {counts.total} 名</span>
        </div>
        {owner && (
          <div className="cs-buttons">
            <button type="button" className="cs-button" onClick={() => void openBots()}>
              <Bot size={14} />
              添加机器人
            </button>
            <button type="button" className="cs-button cs-primary" onClick={() => s.setInviteOpen(true)}>
              <UserPlus size={14} />
              邀请成员
            </button>
          </div>
        )}
      </div>
      <input className="cs-input" placeholder="搜索成员..." value={s.search} onChange={(e) => s.setSearch(e.target.value)} />
      <div className="cs-member-list">{renderBody()}</div>

      {target && !s.subPanel && (
        <>
          <div className="cs-catcher" style={{ zIndex: Z_ORDER.contextMenu }} data-testid="community-menu-catcher" onClick={closeMenu} />
          <div
            className="cs-member-menu"
            role="menu"
            data-testid="community-member-menu"
            style={{
              left: Math.min(target.x, window.innerWidth - 180),
              top: Math.min(target.y, window.innerHeight - 250),
              zIndex: Z_ORDER.contextMenu,
            }}
          >
            <div className="cs-menu-head">
              <div>{displayName(target.member)}</div>
              <div className="cs-mono">{target.member.user_id}</div>
            </div>
            <button type="button" className="cs-menu-item" onClick={() => s.setSubPanel('addChannel')}>
              加入频道
            </button>
            <button type="button" className="cs-menu-item" onClick={() => s.setSubPanel('identityGroup')}>
              更改身份组
            </button>
            <button type="button" className="cs-menu-item" onClick={() => s.setSubPanel('permission')}>
              更改权限
            </button>
            <button
              type="button"
              className="cs-menu-item"
              onClick={() => {
                try {
                  void navigator.clipboard?.writeText(target.member.user_id)?.catch(() => {});
                } catch {
                  // a refused clipboard is ignored
                }
                closeMenu();
              }}
            >
              <Copy size={12} />
              复制成员ID
            </button>
            {removable && (
              <>
                <div className="cs-divider" />
                <button
                  type="button"
                  className="cs-menu-item cs-danger"
                  onClick={() => {
                    s.setRemoval({ userId: target.member.user_id, username: displayName(target.member) });
                    closeMenu();
                  }}
                >
                  <UserMinus size={12} />
                  移出社团
                </button>
              </>
            )}
          </div>
        </>
      )}
      {popupProps && s.subPanel === 'addChannel' && <JoinChannelsPopup {...popupProps} />}
      {popupProps && s.subPanel === 'identityGroup' && <ChangeIdentityGroupPopup {...popupProps} />}
      {popupProps && s.subPanel === 'permission' && <ChangePermissionPopup {...popupProps} operatorLevel={operatorLevel} />}

      {s.removal && (
        <div className="cs-overlay" style={{ zIndex: Z_ORDER.confirmDialog }} data-testid="removal-overlay" onClick={() => s.setRemoval(null)}>
          <div className="cs-panel cs-confirm" role="alertdialog" onClick={(e) => e.stopPropagation()}>
            <div className="cs-title">确认移出成员</div>
            <p>
              确定要将 <b>{s.removal.username}</b> 移出本社团吗？此操作不可逆。
            </p>
            <div className="cs-buttons">
              <button type="button" className="cs-button" onClick={() => s.setRemoval(null)}>
                取消
              </button>
              <button
                type="button"
                className="cs-button cs-danger-button"
                disabled={s.removing === s.removal.userId}
                onClick={() => void confirmRemoval()}
              >
                {s.removing === s.removal.userId ? (
                  <>
                    <LoaderCircle size={14} className="cs-spin" />
                    移除中...
                  </>
                ) : (
                  '确认移除'
                )}
              </button>
            </div>
          </div>
        </div>
      )}

      {s.inviteOpen && (
        <div className="cs-overlay" style={{ zIndex: Z_ORDER.confirmDialog }} data-testid="invite-overlay" onClick={closeInvite}>
          <div className="cs-panel cs-w420" role="dialog" onClick={(e) => e.stopPropagation()}>
            <div className="cs-title">邀请成员</div>
            <p className="cs-muted">输入对方的用户 ID号/邮箱/手机号，发送邀请加入本社团</p>
            <div className="cs-search">
              <Search size={14} />
              <input
                className="cs-input"
                autoFocus
                placeholder="输入 用户ID号/邮箱/手机号..."
                value={s.invite}
                onChange={(e) => {
                  s.setInvite(e.target.value);
                  s.setInviteError('');
                  s.setInviteResult(null);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') void submitInvite();
                }}
              />
            </div>
            {s.inviteResult && (
              <div className="cs-invite-ok" data-testid="invite-result">
                <div>✅ 邀请成功！</div>
                <div>
                  邀请码：<span className="cs-mono">{s.inviteResult.code}</span>
                  <button
                    type="button"
                    className="cs-icon-button"
                    title="复制邀请码"
                    onClick={() => {
                      try {
                        void navigator.clipboard?.writeText(s.inviteResult?.code ?? '')?.catch(() => {});
                      } catch {
                        // a refused clipboard is ignored
                      }
                    }}
                  >
                    <Copy size={12} />
                  </button>
                </div>
                <div>有效期至：{new Date(s.inviteResult.expireAt).toLocaleString('zh-CN')}</div>
              </div>
            )}
            {s.inviteError && <div className="cs-invite-error">{s.inviteError}</div>}
            <div className="cs-buttons">
              <button type="button" className="cs-button" onClick={closeInvite}>
                取消
              </button>
              <button
                type="button"
                className="cs-button cs-primary"
                disabled={!s.invite.trim() || s.inviting}
                onClick={() => void submitInvite()}
              >
                {s.inviting ? (
                  <>
                    <LoaderCircle size={14} className="cs-spin" />
                    邀请中...
                  </>
                ) : (
                  '邀请'
                )}
              </button>
            </div>
          </div>
        </div>
      )}

      {s.botsOpen && (
        <div className="cs-overlay" style={{ zIndex: Z_ORDER.confirmDialog }} data-testid="bots-overlay" onClick={() => s.setBotsOpen(false)}>
          <div className="cs-panel cs-w520" role="dialog" onClick={(e) => e.stopPropagation()}>
            <div className="cs-title">添加机器人到社团</div>
            <p className="cs-muted">勾选要添加的机器人，可多选</p>
            <div className="cs-bot-scroll">
              {s.botsLoading ? (
                <div className="cs-center">
                  <LoaderCircle size={18} className="cs-spin" />
                </div>
              ) : s.devices.length === 0 ? (
                <div className="cs-center">
                  <Bot size={20} />
                  暂无机器人
                </div>
              ) : (
                s.devices.map((d) => (
                  <div key={d.deviceId} className="cs-device">
                    <div className="cs-device-head">
                      <Monitor size={14} />
                      {d.deviceName}
                    </div>
                    {d.bots.map((b) => {
                      const selected = s.selectedBots.includes(b.bot_id);
                      const full = !selected && s.selectedBots.length >= MAX_BOTS_AT_ONCE;
                      return (
                        <div
                          key={b.bot_id}
                          role="checkbox"
                          aria-checked={selected}
                          aria-disabled={full}
                          className={full ? 'cs-bot-row cs-dim' : 'cs-bot-row'}
                          data-testid={`pick-bot-${b.bot_id}`}
                          onClick={() => !full && toggleBot(b.bot_id)}
                        >
                          <span className={selected ? 'cs-box cs-box-on' : 'cs-box'}>{selected && <Check size={10} />}</span>
                          <div className="cs-avatar" style={{ width: 28, height: 28 }}>
                            {b.avatar_url ? <img src={imageUrl(b.avatar_url)} alt="" /> : <Bot size={14} />}
                          </div>
                          <span>{b.name || '未命名'}</span>
                          <span className="cs-mono">{b.bot_id}</span>
                        </div>
                      );
                    })}
                  </div>
                ))
              )}
            </div>
            <div className="cs-footer">
              <span data-testid="bots-footer">
                已选 {s.selectedBots.length}/{MAX_BOTS_AT_ONCE} 个机器人
              </span>
              <div className="cs-buttons">
                <button type="button" className="cs-button" onClick={() => s.setBotsOpen(false)}>
                  取消
                </button>
                <button
                  type="button"
                  className="cs-button cs-primary"
                  disabled={s.selectedBots.length === 0 || s.adding}
                  onClick={() => void addBots()}
                >
                  {s.adding ? '添加中...' : '确定'}
                </button>
              </div>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
