import { useEffect, useState, type MouseEvent } from 'react';
import { failureText } from '../../core/failure';
import { Bot, Headphones, User } from 'lucide-react';
import { signedInUserId } from '../../core/session';
import { openDirectConversation } from '../../chat/directConversation';
import { ContextMenu, MenuItem, Modal, Z_ORDER } from '../../chat/ui';
import { Picture } from '../picture';
import { isHuman, loadStaff, type StaffMember } from './supportRoad';

export { toStaffMember, type StaffMember } from './supportRoad';

const isOnline = (m: StaffMember) => m.onlineStatus === 'online';

function StaffCards({ members, onOpen, onMenu }: { members: StaffMember[]; onOpen: (m: StaffMember) => void; onMenu: (x: number, y: number, m: StaffMember) => void }) {
  return (
    <div className="support-grid">
      {members.map((m) => (
        <button
          key={m.id}
          type="button"
          className="support-card"
          data-testid="staff-card"
          onClick={() => onOpen(m)}
          onContextMenu={(e: MouseEvent) => {
            e.preventDefault();
            onMenu(e.clientX, e.clientY, m);
          }}
        >
          <span className={`status-dot ${isOnline(m) ? 'online' : 'offline'}`} />
          <Picture name={m.username} avatar={m.avatar} size={64} />
          <span className="support-name">{m.username}</span>
        </button>
      ))}
    </div>
  );
}

function StaffDetail({ member, onClose, onConsult }: { member: StaffMember; onClose: () => void; onConsult: () => void }) {
  return (
    <Modal isOpen onClose={onClose} width={320} layer={Z_ORDER.dialog} testId="staff-detail" className="staff-detail" label={member.username}>
      <span className="friend-picture-wrap">
        <Picture name={member.username} avatar={member.avatar} size={96} />
        <span className={`status-dot big ${isOnline(member) ? 'online' : 'offline'}`} />
      </span>
      <div className="settings-row-label">{member.username}</div>
      <span className="contact-tag">
        {isHuman(member) ? <User size={12} /> : <Bot size={12} />}
        {isHuman(member) ? '人工客服' : '机器人客服'}
      </span>
      <span className={isOnline(member) ? 'text-success' : 'settings-row-desc'}>{isOnline(member) ? '● 在线' : '○ 离线'}</span>
      <button type="button" className="ui-button ui-button-primary" onClick={onConsult}>
        <Headphones size={14} /> 咨询客服
      </button>
    </Modal>
  );
}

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
    loadStaff()
      .then((staff) => {
        if (!live) return;
        setHumans(staff.humans);
        setBots(staff.bots);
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
    if (!signedInUserId()) return;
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

  const cards = (members: StaffMember[]) => <StaffCards members={members} onOpen={setDetail} onMenu={(x, y, member) => setMenu({ x, y, member })} />;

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

      {detail && <StaffDetail member={detail} onClose={() => setDetail(null)} onConsult={() => void consult(detail)} />}
    </div>
  );
}
