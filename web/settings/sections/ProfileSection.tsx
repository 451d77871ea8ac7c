import { useEffect, useRef, useState } from 'react';
import { Upload } from 'lucide-react';
import { useAppStore, type UserStatus } from '../../core/store';
import { AvatarChangeDialog } from '../AvatarChangeDialog';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import { changeAvatar, loadProfile, saveProfile } from './profileRoad';
import { failureText } from '../../core/failure';
import { BusyButton } from '../../chat/ui';
import { useCurrentSession, useOpeningScope } from '../../core/session';
import { useRecordFields } from '../../core/useRecordFields';

export const STATUS_OPTIONS: readonly { id: UserStatus; label: string; colour: string }[] = [
  { id: 'online', label: '在线', colour: 'online' },
  { id: 'busy', label: '忙碌', colour: 'busy' },
  { id: 'idle', label: '离开', colour: 'idle' },
  { id: 'invisible', label: '隐身', colour: 'offline' },
];

const SAVED_NOTICE_MS = 2000;
const DEFAULT_NAME = '默屿';

function dotClass(status: string): string {
  return STATUS_OPTIONS.find((s) => s.id === status)?.colour ?? 'offline';
}

function AvatarRow(props: { shown: string; letter: string; status: string; pending: boolean; onChange: () => void }) {
  return (
    <div className="profile-avatar-row">
      <button type="button" className="avatar-circle profile-avatar" style={{ width: 96, height: 96, fontSize: 36 }} onClick={props.onChange} data-testid="profile-avatar">
        {props.shown ? <img src={props.shown} alt="" /> : <span>{props.letter}</span>}
        <span className="avatar-hover">
          <Upload size={18} />
          <span>更换头像</span>
        </span>
        <span className={`status-dot big ${dotClass(props.status)}`} data-testid="profile-status-dot" />
      </button>
      <div className="profile-hints">
        <span>推荐上传正方形图片</span>
        {props.pending && <span className="profile-pending">新头像已选择，点击保存生效</span>}
      </div>
    </div>
  );
}

function StatusChoice({ status, onChoose }: { status: string; onChoose: (status: UserStatus) => void }) {
  return (
    <div className="settings-field">
      <span>状态</span>
      <div className="status-options">
        {STATUS_OPTIONS.map((s) => (
          <button key={s.id} type="button" className={s.id === status ? 'status-option active' : 'status-option'} aria-pressed={s.id === status} onClick={() => onChoose(s.id)}>
            <span className={`status-dot inline ${s.colour}`} />
            {s.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ProfileSection({ userId }: { userId: string }) {
  const serverUser = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);
  const session = useCurrentSession();
  const setUserStatus = useAppStore((s) => s.setUserStatus);

  const [username, setUsername] = useState(serverUser?.username || DEFAULT_NAME);
  const [bio, setBio] = useState('');
  const [avatar, setAvatar] = useState(serverUser?.avatar || '');
  const [pending, setPending] = useState<string | null>(null);
  const [loaded, setLoaded] = useState(false);
  const [dialogOpen, setDialogOpen] = useState(false);
  const [error, setError] = useState('');
  const [saved, setSaved] = useState(false);
  const savedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);

  // The form's life: its load answers into it only while it is shown, and fills only the fields
  // the user has not typed in.
  const opening = useOpeningScope(true, 'profile form');
  const fields = useRecordFields(userId);
  const editName = fields.edit(setUsername, 'username');
  const editBio = fields.edit(setBio, 'bio');
  const editStatus = fields.edit(setUserStatus, 'status');

  useEffect(() => () => clearTimeout(savedTimer.current), []);

  useEffect(() => {
    if (loaded || !session) return;
    setLoaded(true);
    const { user } = session;
    fields.fill('username', () => setUsername(user.username || DEFAULT_NAME));
    setAvatar(user.avatar || '');
    loadProfile(opening(), userId)
      .then((profile) => {
        if (profile?.bio) fields.fill('bio', () => setBio(profile.bio!));
        if (profile?.status) fields.fill('status', () => setUserStatus(profile.status as UserStatus));
      })
      .catch(() => {});
  }, [loaded, session, userId, setUserStatus, fields, opening]);

  const letter = initialOf(username, 'U');
  const shown = pending ?? absoluteUrl(avatar);

  const picked = async (url: string) => {
    setPending(url);
    setDialogOpen(false);
    const kept = await changeAvatar(userId, url);
    if (kept) setAvatar(kept);
  };

  const save = async () => {
    setError('');
    setSaved(false);
    const mark = fields.mark();
    try {
      await saveProfile(userId, { username, bio, pending }, (kept) => {
        if (kept) setAvatar(kept);
        setPending(null);
      });
      fields.saved(mark);
      setSaved(true);
      clearTimeout(savedTimer.current);
      savedTimer.current = setTimeout(() => setSaved(false), SAVED_NOTICE_MS);
    } catch (e) {
      setError(failureText(e, '保存失败'));
    }
  };

  return (
    <div className="settings-section profile-section">
      <h3 className="section-title">个人资料</h3>

      <AvatarRow shown={shown} letter={letter} status={userStatus} pending={pending !== null} onChange={() => setDialogOpen(true)} />

      <label className="settings-field">
        <span>用户名</span>
        <input className="settings-input" value={username} onChange={(e) => editName(e.target.value)} />
      </label>

      <StatusChoice status={userStatus} onChoose={editStatus} />

      <label className="settings-field">
        <span>个人简介</span>
        <textarea className="settings-input" rows={3} placeholder="介绍一下自己..." value={bio} onChange={(e) => editBio(e.target.value)} />
      </label>

      <div className="profile-save">
        {error && <span className="text-error">{error}</span>}
        {saved && <span className="text-success">保存成功 ✓</span>}
        <BusyButton className="settings-button primary" busyText="保存中..." spinner={false} showFailure={false} onPress={save}>
          保存更改
        </BusyButton>
      </div>

      <AvatarChangeDialog
        isOpen={dialogOpen}
        onClose={() => setDialogOpen(false)}
        onSelect={(url) => void picked(url)}
        currentAvatarUrl={avatar}
        fallbackLetter={letter}
      />
    </div>
  );
}


