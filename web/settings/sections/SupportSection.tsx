import { useEffect, useState, type MouseEvent } from 'react';
import { failureText } from '../../core/failure';
import { Bot, Headphones, User } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { openDirectConversation } from '../../chat/directConversation';
import { ContextMenu, MenuItem, Modal, Z_ORDER } from '../../chat/ui';
import { Picture } from '../picture';
import { apiClient } from '../../core/api';

export interface StaffMember {
  id: string;
  username: string;
  avatar?: string;
  memberType?: string;
  onlineStatus?: string;
}

interface StaffEntry {
  bot_id?: string | number;
  bot_name?: string;
  avatar_url?: string;
  member_type?: string;
  online_status?: string;
}

export function toStaffMember(entry: StaffEntry): StaffMember {
  const id = entry.bot_id === undefined || entry.bot_id === null ? '' : String(entry.bot_id);
  return {
    id,
    username: entry.bot_name || `客服${id.slice(-2)}`,
    avatar: entry.avatar_url || undefined,
    memberType: entry.member_type,
    onlineStatus: entry.online_status,
  };
}

const isHuman = (m: StaffMember) => m.memberType === 'human';
const isOnline = (m: StaffMember) => m.onlineStatus === 'online';

export function SupportSection() {
  const [bots, setBots] = useState<StaffMember[]>([]);
  const [humans, setHumans] = useState<StaffMember[]>([]);
  const [loading, setLoading] = useState(true);
  const [menu, setMenu] = useState<{ x: number; y: number; member: StaffMember } | null>(null);
  const [detail, setDetail] = useState<StaffMember | null>(null);
  const [consultError, setConsultError] = useState('');

  useEffect(() => {
    let live = true;
    setLoading(true);
    apiClient
      .request<unknown>('/api/staff')
      .then((answer) => {
        if (!Array.isArray(answer)) throw new Error('staff list is not a list');
        const members = (answer as StaffEntry[]).map(toStaffMember);
        if (!live) return;
        setHumans(members.filter(isHuman));
        setBots(members.filter((m) => !isHuman(m)));
      })
      .catch((e) => console.error('Failed to load support team:', e))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
  }, []);

  // The menu closes at the next click anywhere; the listener lives only while it is open.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    window.addEventListener('click', close);
    return () => window.removeEventListener('click', close);
  }, [menu]);

  const consult = async (member: StaffMember) => {
    if (!useAppStore.getState().serverUser) return;
    setDetail(null);
    setConsultError('');
    try {
      await openDirectConversation({ id: member.id, name: member.username, avatar: member.avatar });
    } catch (e) {
      // The window stays open and says why, so the user can try again.
      console.error('Failed to create DM with support staff:', e);
      setMenu(null);
      setConsultError(`无法与${member.username}建立会话：${failureText(e, '请稍后重试')}`);
      return;
    }
    setMenu(null);
  };

  const cards = (members: StaffMember[]) => (
    <div className="support-grid">
      {members.map((m) => (
        <button
          key={m.id}
          type="button"
          className="support-card"
          data-testid="staff-card"
          onClick={() => setDetail(m)}
          onContextMenu={(e: MouseEvent) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, member: m });
          }}
        >
          <span className={`status-dot ${isOnline(m) ? 'online' : 'offline'}`} />
          <Picture name={m.username} avatar={m.avatar} size={64} />
          <span className="support-name">{m.username}</span>
        </button>
      ))}
    </div>
  );

  return (
    <div className="settings-section support-section">
      <header className="section-heading">
        <h3>
          <Headphones size={20} />
          澜贝客服团队
        </h3>
        <p>有问题随时找我们，可以帮你解决各种使用及技术问题。</p>
      </header>
      {consultError && (
        <div className="settings-error" role="alert" data-testid="support-error">
          {consultError}
        </div>
      )}

      {loading ? (
        <div className="settings-spinner" data-testid="support-loading" />
      ) : bots.length === 0 && humans.length === 0 ? (
        <div className="support-empty">
          <Headphones size={56} opacity={0.3} />
          <span>暂无客服在线</span>
          <span className="settings-row-desc">请稍后再来</span>
        </div>
      ) : (
        <>
          {bots.length > 0 && (
            <section data-testid="staff-bots">
              <h4 className="block-heading">
                <Bot size={16} />
                机器人客服
              </h4>
              {cards(bots)}
            </section>
          )}
          {humans.length > 0 && (
            <section data-testid="staff-humans">
              <h4 className="block-heading">
                <User size={16} />
                人工客服
              </h4>
              {cards(humans)}
            </section>
          )}
        </>
      )}

      {menu && (
        <ContextMenu x={menu.x} y={menu.y} onClose={() => setMenu(null)}>
          <MenuItem onClick={() => void consult(menu.member)}>
            <Headphones size={14} /> 咨询客服
          </MenuItem>
        </ContextMenu>
      )}

      {detail && (
        <Modal isOpen onClose={() => setDetail(null)} width={320} layer={Z_ORDER.dialog} testId="staff-detail" className="staff-detail" label={detail.username}>
          <span className="friend-picture-wrap">
            <Picture name={detail.username} avatar={detail.avatar} size={96} />
            <span className={`status-dot big ${isOnline(detail) ? 'online' : 'offline'}`} />
          </span>
          <div className="settings-row-label">{detail.username}</div>
          <span className="contact-tag">
            {isHuman(detail) ? <User size={12} /> : <Bot size={12} />}
            {isHuman(detail) ? '人工客服' : '机器人客服'}
          </span>
          <span className={isOnline(detail) ? 'text-success' : 'settings-row-desc'}>{isOnline(detail) ? '● 在线' : '○ 离线'}</span>
          <button type="button" className="ui-button ui-button-primary" onClick={() => void consult(detail)}>
            <Headphones size={14} /> 咨询客服
          </button>
        </Modal>
      )}
    </div>
  );
}
