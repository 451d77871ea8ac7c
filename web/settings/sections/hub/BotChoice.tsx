import { Bot } from 'lucide-react';
import { absoluteUrl } from '../../../core/absoluteUrl';
import type { UserBot } from '../../bots/types';

// The user's bot on this machine that answers for an account.
export function BotChoice({ bots, value, onChange }: { bots: UserBot[]; value: string; onChange: (id: string) => void }) {
  const chosen = bots.find((b) => b.bot_id === value);
  return (
    <label className="settings-field">
      <span>绑定澜贝机器人（作为大脑）</span>
      <span className="settings-line">
        <span className="settings-avatar">{chosen?.avatar_url ? <img src={absoluteUrl(chosen.avatar_url)} alt="" /> : <Bot size={16} />}</span>
        <select className="settings-input settings-grow" value={value} onChange={(e) => onChange(e.target.value)}>
          <option value="">选择机器人…</option>
          {bots.map((bot) => (
            <option key={bot.bot_id} value={bot.bot_id}>
              {bot.name || bot.bot_id}
            </option>
          ))}
        </select>
      </span>
    </label>
  );
}
