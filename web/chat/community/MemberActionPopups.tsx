// Popups of the community members tab: join channels, change identity group, change level.
import { useEffect, useState, type ReactNode } from 'react';
import { ChevronRight, FolderOpen, Loader2 } from 'lucide-react';
import { PERMISSION_LEVEL_NAMES, type PermissionLevel } from '../../core/community';
import { BusyButton, toast, Z_ORDER } from '../ui';
import { useBusy, type Busy } from '../../core/busy';
import { failureText } from '../../core/failure';
import type { IdentityGroup } from '../services';
import { addToChannel, communityIdentityGroups, joinableChannels, moveToIdentityGroup, setPermissionLevel, type ChannelChoice } from './memberPopupsRoad';
import { PERMISSION_LEVEL_EMOJI } from './identityGroups';
import './identityPages.css';

export { channelChoice } from './memberPopupsRoad';

export interface CommunityMemberRecord {
  user_id: string;
  user_type?: string;
  username?: string;
  name?: string;
  role?: string;
  permission_level?: number;
  identity_group_id?: string | number | null;
}

interface PopupProps {
  member: CommunityMemberRecord;
  guildId: string;
  x: number;
  y: number;
  onClose: () => void;
  onDone: () => void;
}

interface Frame {
  width: number;
  right: number;
  height: number;
}

const JOIN_FRAME: Frame = { width: 280, right: 300, height: 420 };
const GROUP_FRAME: Frame = { width: 240, right: 260, height: 350 };
const LEVEL_FRAME: Frame = { width: 220, right: 260, height: 300 };

/** Where a popup box goes beside the caller's menu at (x, y). */
export function popupPosition(x: number, y: number, frame: Frame, W = window.innerWidth, H = window.innerHeight) {
  return { left: Math.min(x + 170, W - frame.right), top: Math.min(y, H - frame.height) };
}

function PopupFrame(props: { x: number; y: number; frame: Frame; onClose: () => void; children: ReactNode }) {
  const { left, top } = popupPosition(props.x, props.y, props.frame);
  return (
    <div className="member-popup-layer" style={{ zIndex: Z_ORDER.memberActionPopup }} data-testid="member-popup-layer" onClick={props.onClose}>
      <div
        className="member-popup"
        data-testid="member-popup"
        style={{ left, top, width: props.frame.width }}
        onClick={(e) => e.stopPropagation()}
      >
        {props.children}
      </div>
    </div>
  );
}

// The end of every popup: a rule, "取消" and the popup's own buttons.
function Footer({ onClose, children }: { onClose: () => void; children?: ReactNode }) {
  return (
    <>
      <div className="member-popup-spacer" />
      <div className="member-popup-line" />
      <div className="member-popup-buttons">
        <button type="button" className="ui-button" onClick={onClose}>
          取消
        </button>
        {children}
      </div>
    </>
  );
}

// The body of a popup: a spinner while its list loads, a note when the list is empty.
function PopupBody({ loading, empty, emptyText, children }: { loading: boolean; empty: boolean; emptyText: string; children: ReactNode }) {
  if (loading) {
    return (
      <div className="member-popup-empty" data-testid="popup-loading">
        <Loader2 className="spin" size={18} />
      </div>
    );
  }
  if (empty) return <div className="member-popup-empty">{emptyText}</div>;
  return children;
}

// What a popup loads once it opens for a community; a failed load gives `fallback`.
function usePopupList<T>(guildId: string, load: (guildId: string) => Promise<T>, fallback: T): [T, boolean] {
  const [value, setValue] = useState<T>(fallback);
  const [loading, setLoading] = useState(true);
  useEffect(() => {
    let live = true;
    setLoading(true);
    load(guildId)
      .then((v) => live && setValue(v))
      .catch(() => live && setValue(fallback))
      .finally(() => live && setLoading(false));
    return () => {
      live = false;
    };
    // `load` and `fallback` are fixed per popup; only another community loads again.
  }, [guildId]);
  return [value, loading];
}

// One change a popup sends for its member: on success the caller reloads and the popup closes;
// on failure the popup stays for another try and says why. Its choices wait for the answer.
function useChange(onDone: () => void, onClose: () => void): [Busy, (send: () => Promise<unknown>) => Promise<void>] {
  const busy = useBusy();
  const change = async (send: () => Promise<unknown>) => {
    await send();
    onDone();
    onClose();
  };
  return [busy, change];
}

function ChangeFailure({ busy }: { busy: Busy }) {
  if (!busy.failure) return null;
  return (
    <div className="member-popup-error" role="alert">
      {busy.failure}
    </div>
  );
}

const NO_CHANNELS: ChannelChoice = { loose: [], categories: [] };

interface Refusal {
  channelId: string;
  name: string;
  reason: string;
}

function channelName(choice: ChannelChoice, id: string): string {
  const all = [...choice.loose, ...choice.categories.flatMap((c) => c.channels)];
  return all.find((c) => c.id === id)?.name || id;
}

export function JoinChannelsPopup({ member, guildId, x, y, onClose, onDone }: PopupProps) {
  const [choice, loading] = usePopupList(guildId, joinableChannels, NO_CHANNELS);
  const [chosen, setChosen] = useState<string[]>([]);
  const [refusals, setRefusals] = useState<Refusal[]>([]);

  const tick = (id: string, on: boolean) => setChosen((list) => (on ? [...list.filter((c) => c !== id), id] : list.filter((c) => c !== id)));

  // Every chosen channel is tried; done is said only when all took the member. Refusals are
  // listed by channel and stay chosen, so the user can see them and try again.
  const add = async () => {
    setRefusals([]);
    const refused: Refusal[] = [];
    for (const channelId of chosen) {
      try {
        await addToChannel(channelId, member);
      } catch (e) {
        console.error('[JoinChannelsPopup] Failed to add member to channel:', channelId, e);
        refused.push({ channelId, name: channelName(choice, channelId), reason: failureText(e, '加入失败') });
      }
    }
    if (refused.length < chosen.length) onDone();
    if (refused.length === 0) {
      toast('已加入所选频道', 'success');
      onClose();
      return;
    }
    setChosen(refused.map((r) => r.channelId));
    setRefusals(refused);
  };

  const row = (c: { id: string; name: string }) => (
    <label key={c.id} className="member-popup-check">
      <input type="checkbox" checked={chosen.includes(c.id)} onChange={(e) => tick(c.id, e.target.checked)} />
      {c.name}
    </label>
  );
  const empty = choice.loose.length === 0 && choice.categories.length === 0;

  return (
    <PopupFrame x={x} y={y} frame={JOIN_FRAME} onClose={onClose}>
      <div className="member-popup-title">加入频道 — {member.username || member.name || '未知'}</div>
      <div className="member-popup-spacer" />
      <PopupBody loading={loading} empty={empty} emptyText="暂无可用频道">
        <div className="member-popup-list channels">
          {choice.loose.length > 0 && (
            <div>
              <div className="member-popup-heading">
                <FolderOpen size={12} /> 未分类
              </div>
              {choice.loose.map(row)}
            </div>
          )}
          {choice.categories.map((category, i) => (
            <div key={category.id} className={i > 0 || choice.loose.length > 0 ? 'member-popup-category gap' : 'member-popup-category'}>
              <div className="member-popup-heading">
                <ChevronRight size={12} /> {category.name}
                <span className="member-popup-count">{category.channels.length}</span>
              </div>
              {category.channels.map(row)}
            </div>
          ))}
        </div>
      </PopupBody>
      {refusals.length > 0 && (
        <div className="member-popup-error" role="alert" data-testid="join-refusals">
          {refusals.length} 个频道未能加入：
          {refusals.map((r) => (
            <div key={r.channelId}>
              {r.name}：{r.reason}
            </div>
          ))}
        </div>
      )}
      <Footer onClose={onClose}>
        <BusyButton className="ui-button ui-button-primary" busyText="添加中..." spinner={false} disabled={chosen.length === 0} onPress={add}>
          {`添加(${chosen.length})`}
        </BusyButton>
      </Footer>
    </PopupFrame>
  );
}

const NO_GROUPS: IdentityGroup[] = [];

export function ChangeIdentityGroupPopup({ member, guildId, x, y, onClose, onDone }: PopupProps) {
  const [groups, loading] = usePopupList(guildId, communityIdentityGroups, NO_GROUPS);
  const [busy, change] = useChange(onDone, onClose);

  const current = member.identity_group_id;
  const isCurrent = (g: IdentityGroup) => current !== undefined && current !== null && String(current) === String(g.id);

  const choose = (group: IdentityGroup) => {
    if (!isCurrent(group)) return change(() => moveToIdentityGroup(guildId, member.user_id, group));
  };

  return (
    <PopupFrame x={x} y={y} frame={GROUP_FRAME} onClose={onClose}>
      <div className="member-popup-title">更改身份组</div>
      <div className="member-popup-note">每个成员只能拥有一个身份组</div>
      <div className="member-popup-spacer" />
      <PopupBody loading={loading} empty={groups.length === 0} emptyText="暂无身份组">
        <div className="member-popup-list groups">
          {groups.map((group) => (
            <BusyButton
              key={String(group.id)}
              className={isCurrent(group) ? 'member-popup-row current' : 'member-popup-row'}
              busy={busy}
              spinner={false}
              showFailure={false}
              onPress={() => choose(group)}
            >
              <span className="member-popup-dot" style={{ background: group.color }} />
              {group.name}
              {isCurrent(group) && <span className="member-popup-tag">当前</span>}
            </BusyButton>
          ))}
        </div>
      </PopupBody>
      <ChangeFailure busy={busy} />
      <Footer onClose={onClose} />
    </PopupFrame>
  );
}

/** A member's level as the popup reads it: its own, else one implied by its role. */
export function memberLevel(member: CommunityMemberRecord): number {
  if (member.permission_level !== undefined && member.permission_level !== null) return member.permission_level;
  const bot = member.user_type === 'bot' || member.role === 'bot';
  if (bot) return 2;
  if (member.role === 'owner') return 5;
  if (member.role === 'admin') return 4;
  return 2;
}

export function ChangePermissionPopup({ member, guildId, x, y, onClose, onDone, operatorLevel }: PopupProps & { operatorLevel: number }) {
  const [busy, change] = useChange(onDone, onClose);
  const level = memberLevel(member);
  const offered = [5, 4, 3, 2, 1].filter((l) => l < operatorLevel && l !== level);

  return (
    <PopupFrame x={x} y={y} frame={LEVEL_FRAME} onClose={onClose}>
      <div className="member-popup-title">更改权限</div>
      <div className="member-popup-note">只能设置低于自己权限的级别</div>
      <div className="member-popup-spacer" />
      <PopupBody loading={false} empty={offered.length === 0} emptyText="没有可分配的权限级别">
        <div className="member-popup-list">
          {offered.map((l) => (
            <BusyButton
              key={l}
              className="member-popup-row"
              busy={busy}
              spinner={false}
              showFailure={false}
              onPress={() => change(() => setPermissionLevel(guildId, member.user_id, l))}
            >
              <span>{PERMISSION_LEVEL_EMOJI[l]}</span>
              {PERMISSION_LEVEL_NAMES[l as PermissionLevel]}
            </BusyButton>
          ))}
        </div>
      </PopupBody>
      <ChangeFailure busy={busy} />
      <Footer onClose={onClose} />
    </PopupFrame>
  );
}
