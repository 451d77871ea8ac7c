// The friends/bots picker of the member dialogs: a tab of friends and a tab of bots by device,
// each with its filter. What is chosen lives in the picker store the dialog provides.
import { Circle, CircleCheckBig, Monitor, Search } from 'lucide-react';
import { absoluteUrl } from '../../core/absoluteUrl';
import type { DeviceGroup, FriendRow } from './memberSources';
import { NO_MEMBERS, shownDevices, shownFriends, usePicker, usePickerActions, type PickerMembers, type PickerTab } from './memberPicker';
import './memberPicker.css';

function RowAvatar({ name, avatar }: { name: string; avatar?: string }) {
  if (avatar) return <img className="pick-avatar" src={absoluteUrl(avatar)} alt="" />;
  return <span className="pick-avatar pick-avatar-letter">{name ? name[0].toUpperCase() : '?'}</span>;
}

function PickRow(props: { kind: 'friend' | 'bot'; id: string; name: string; avatar?: string; member: boolean; selected: boolean; onToggle: () => void }) {
  const { kind, id, name, avatar, member, selected, onToggle } = props;
  const classes = ['pick-row', member && 'member', selected && 'selected'].filter(Boolean).join(' ');
  return (
    <div className={classes} role="button" data-testid="pick-row" onClick={() => !member && onToggle()}>
      <RowAvatar name={name} avatar={avatar} />
      <span className="pick-name" data-testid={`${kind}-${id}`}>
        {name}
      </span>
      <span className="pick-mark" data-state={member ? 'member' : selected ? 'selected' : 'free'}>
        {member ? <span className="pick-member-dot" /> : selected ? <CircleCheckBig size={18} /> : <Circle size={18} />}
      </span>
    </div>
  );
}

function PickRows(props: { tab: PickerTab; rows: { id: string; name: string; avatar?: string }[]; members: ReadonlySet<string>; chosen: string[] }) {
  const { toggle } = usePickerActions();
  const kind = props.tab === 'friends' ? 'friend' : 'bot';
  return props.rows.map((r) => (
    <PickRow key={r.id} kind={kind} id={r.id} name={r.name} avatar={r.avatar} member={props.members.has(r.id)} selected={props.chosen.includes(r.id)} onToggle={() => toggle(props.tab, r.id)} />
  ));
}

function FilterField({ tab, placeholder }: { tab: PickerTab; placeholder: string }) {
  const value = usePicker((s) => (tab === 'friends' ? s.friendFilter : s.botFilter));
  const { setFilter } = usePickerActions();
  return (
    <label className="picker-search">
      <Search size={14} />
      <input placeholder={placeholder} value={value} onChange={(e) => setFilter(tab, e.target.value)} />
    </label>
  );
}

function FriendsTab({ friends, members }: { friends: readonly FriendRow[]; members: ReadonlySet<string> }) {
  const filter = usePicker((s) => s.friendFilter);
  const chosen = usePicker((s) => s.friends);
  const shown = shownFriends(friends, filter, members);
  return (
    <>
      <FilterField tab="friends" placeholder="搜索好友..." />
      <div className="picker-list friends">
        {shown.length === 0 ? (
          <div className="picker-empty">{filter ? '未找到匹配的好友' : '暂无好友'}</div>
        ) : (
          <PickRows tab="friends" rows={shown.map((f) => ({ id: f.userId, name: f.username, avatar: f.avatar }))} members={members} chosen={chosen} />
        )}
      </div>
    </>
  );
}

function DeviceHeader({ device: d }: { device: DeviceGroup }) {
  return (
    <div className="device-header">
      <Monitor size={14} />
      <span className="device-name">{d.deviceName}</span>
      {d.isLocal && <span className="device-local">本机</span>}
      {d.machineStatus === 'online' ? <span className="device-online">● 在线</span> : <span className="device-offline">○ 离线</span>}
    </div>
  );
}

function BotsTab({ devices, members }: { devices: readonly DeviceGroup[]; members: ReadonlySet<string> }) {
  const filter = usePicker((s) => s.botFilter);
  const chosen = usePicker((s) => s.bots);
  return (
    <>
      <FilterField tab="bots" placeholder="搜索机器人..." />
      <div className="picker-list bots">
        {devices.length === 0 ? (
          <div className="picker-empty">{filter ? '未找到匹配的机器人' : '暂无机器人'}</div>
        ) : (
          shownDevices(devices, filter).map((d) => (
            <div key={d.deviceId} className="device-group" data-testid="device-group">
              <DeviceHeader device={d} />
              <PickRows tab="bots" rows={d.bots.map((b) => ({ id: b.bot_id, name: b.name, avatar: b.avatar }))} members={members} chosen={chosen} />
            </div>
          ))
        )}
      </div>
    </>
  );
}

export function MemberPicker(props: { friends: readonly FriendRow[]; devices: readonly DeviceGroup[]; members?: PickerMembers }) {
  const { friends, devices, members = NO_MEMBERS } = props;
  const tab = usePicker((s) => s.tab);
  const { show } = usePickerActions();
  return (
    <>
      <div className="picker-tabs">
        <button type="button" className={tab === 'friends' ? 'active' : ''} onClick={() => show('friends')}>
          我的好友
        </button>
        <button type="button" className={tab === 'bots' ? 'active' : ''} onClick={() => show('bots')}>
          我的机器人
        </button>
      </div>
      {tab === 'friends' ? <FriendsTab friends={friends} members={members.users} /> : <BotsTab devices={devices} members={members.bots} />}
    </>
  );
}
