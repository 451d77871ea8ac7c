import { Loader2, MessageSquare, RefreshCw, Trash2 } from 'lucide-react';
import { absoluteUrl } from '../../../core/absoluteUrl';
import { initialOf } from '../../picture';
import { UNKNOWN_STATUS, maskSecret, statusDisplay } from '../hubRules';
import { BotChoice } from './BotChoice';
import type { Hub } from './useHub';

// The WeCom smart bots: the add form, and each account with its connection and bound bot.
export function WecomCard({ hub }: { hub: Hub }) {
  const { state, dispatch, queryStatus, saveWecom, deleteWecom, botOf } = hub;
  const { accounts, loading, myBots, statuses, deviceLabels } = state;
  const { open, fields, saving } = state.wecom;
  return (
    <div className="settings-card" data-testid="wecom-card">
      <div className="settings-line">
        <h3 className="settings-subheading settings-grow">企业微信</h3>
        <span className="settings-muted">{`${accounts.length} 个已配置`}</span>
      </div>
      {open ? (
        <div className="settings-list" data-testid="wecom-form">
          <label className="settings-field">
            <span>账号 ID（机器路由用，仅字母/数字/下划线/连字符；建议用企业微信名字拼音）</span>
            <input className="settings-input" placeholder="例如：sales、support-1" value={fields.accountId} onChange={(e) => dispatch({ type: 'editWecom', fields: { accountId: e.target.value } })} />
          </label>
          <label className="settings-field">
            <span>企业微信名字（用于显示）</span>
            <input className="settings-input" placeholder="例如：销售客服" value={fields.name} onChange={(e) => dispatch({ type: 'editWecom', fields: { name: e.target.value } })} />
          </label>
          <div className="settings-two">
            <label className="settings-field">
              <span>Bot ID</span>
              <input className="settings-input" placeholder="企业微信 Bot ID" value={fields.botId} onChange={(e) => dispatch({ type: 'editWecom', fields: { botId: e.target.value } })} />
            </label>
            <label className="settings-field">
              <span>Secret</span>
              <input type="password" className="settings-input" placeholder="企业微信 Secret" value={fields.secret} onChange={(e) => dispatch({ type: 'editWecom', fields: { secret: e.target.value } })} />
            </label>
          </div>
          <BotChoice bots={myBots} value={fields.bot} onChange={(bot) => dispatch({ type: 'editWecom', fields: { bot } })} />
          <div className="settings-actions">
            <button
              type="button"
              className="settings-button"
              onClick={() => dispatch({ type: 'close', form: 'wecom' })}
            >
              取消
            </button>
            <button type="button" className="settings-button primary" disabled={saving} onClick={() => void saveWecom()}>
              {saving ? '保存中…' : '保存并连接'}
            </button>
          </div>
        </div>
      ) : (
        <button type="button" className="settings-button primary" onClick={() => dispatch({ type: 'open', form: 'wecom' })}>
          添加企业微信
        </button>
      )}
      <div className="settings-line">
        <span className="settings-grow">已添加的企业微信</span>
        <button type="button" className="settings-button" onClick={() => void queryStatus()}>
          <RefreshCw size={14} /> 刷新状态
        </button>
      </div>
      {loading ? (
        <Loader2 size={20} className="settings-spin" data-testid="wecom-loading" />
      ) : accounts.length === 0 ? (
        <div className="settings-muted">
          <MessageSquare size={16} /> 还没有添加企业微信，点击上方「添加」开始接入
        </div>
      ) : (
        <div className="settings-list">
          {accounts.map((account) => {
            const status = statuses[account.accountId] ?? UNKNOWN_STATUS;
            const shown = statusDisplay(status);
            const bot = botOf(account.boundBotId);
            return (
              <div key={account.accountId} className="settings-item" data-testid="wecom-row">
                <div className="settings-line">
                  <span className={`settings-dot settings-dot-${shown.tone}`} />
                  <strong className="settings-grow" style={status.connected ? { color: '#fff' } : undefined}>
                    {account.name}
                  </strong>
                  <span className={`settings-${shown.tone}`} data-testid="wecom-status">
                    {shown.label}
                  </span>
                  <button type="button" className="settings-button" title="删除" aria-label="删除" onClick={() => void deleteWecom(account.accountId)}>
                    <Trash2 size={14} />
                  </button>
                </div>
                <div className="settings-line">
                  <span className="settings-avatar">{bot?.avatar_url ? <img src={absoluteUrl(bot.avatar_url)} alt="" /> : initialOf(bot?.name || account.name, '企')}</span>
                  <span className="settings-grow">
                    <div data-testid="wecom-bot">{bot ? bot.name || bot.bot_id : '未绑定机器人'}</div>
                    {bot && <div className="settings-muted">{deviceLabels[bot.bot_id]}</div>}
                  </span>
                </div>
                <div className="settings-muted">
                  Bot ID <code className="settings-mono">{account.botId || '—'}</code> · Secret{' '}
                  <code className="settings-mono" data-testid="wecom-secret">
                    {maskSecret(account.secret)}
                  </code>
                </div>
              </div>
            );
          })}
        </div>
      )}
      {accounts.length > 0 && (
        <div className="settings-muted">⚠️ 同一个企业微信机器人（同一 BotID）同一时刻只能在一台电脑连接。如果多台电脑配置了同一个机器人，后连接的那台会挤掉先连接的那台。</div>
      )}
    </div>
  );
}
