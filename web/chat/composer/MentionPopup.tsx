import type { RefObject } from 'react';
import './composer.css';

export interface MentionCandidate {
  id: string;
  name: string;
  memberType: string;
}

export interface MentionPopupProps {
  searchText: string;
  members: MentionCandidate[];
  selectedIndex: number;
  onSelect: (member: MentionCandidate) => void;
  popupRef?: RefObject<HTMLDivElement | null>;
}

export function mentionEntries(members: MentionCandidate[], searchText: string): MentionCandidate[] {
  const needle = searchText.toLowerCase();
  return needle ? members.filter((m) => m.name.toLowerCase().includes(needle)) : members;
}

export function MentionPopup({ searchText, members, selectedIndex, onSelect, popupRef }: MentionPopupProps) {
  const entries = mentionEntries(members, searchText);
  if (entries.length === 0) {
    return (
      <div className="mention-popup" ref={popupRef} data-testid="mention-popup">
        <div className="mention-empty">无匹配成员</div>
      </div>
    );
  }
  const nameCount = new Map<string, number>();
  for (const m of entries) nameCount.set(m.name.toLowerCase(), (nameCount.get(m.name.toLowerCase()) ?? 0) + 1);
  return (
    <div className="mention-popup" ref={popupRef} data-testid="mention-popup">
      {entries.map((member, i) => {
        const bot = member.memberType === 'bot';
        const twin = (nameCount.get(member.name.toLowerCase()) ?? 0) > 1;
        const suffix = twin ? (bot ? ` [机器人·${member.id.slice(0, 6)}]` : ` [${member.id.slice(0, 6)}]`) : '';
        return (
          <button
            key={member.id + i}
            type="button"
            className={i === selectedIndex ? 'mention-row selected' : 'mention-row'}
            data-testid="mention-row"
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onSelect(member)}
          >
            <span className="mention-initial">{member.name ? member.name[0].toUpperCase() : '?'}</span>
            <span className="mention-name">
              {member.name}
              {suffix}
            </span>
            <span className={bot ? 'mention-kind bot' : 'mention-kind'}>{bot ? '🤖' : '👤'}</span>
          </button>
        );
      })}
    </div>
  );
}
