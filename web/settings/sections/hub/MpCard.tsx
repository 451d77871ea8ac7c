import { Check, Copy, Trash2 } from 'lucide-react';
import { BotChoice } from './BotChoice';
import type { Hub } from './useHub';

function CopyButton({ id, value, title, hub }: { id: string; value: string; title?: string; hub: Hub }) {
  return (
    <button type="button" className="settings-button" title={title} aria-label={title ?? `复制 ${id}`} onClick={() => void hub.copy(id, value)}>
      {hub.state.copied === id ? <Check size={14} /> : <Copy size={14} />}
    </button>
  );
}

// The WeChat official accounts: the add form, the values the new account needs in the official
// account's back end, and each account with its bot and callback address.
export function MpCard({ hub }: { hub: Hub }) {
  const { state, dispatch, saveMp, deleteMp, botOf } = hub;
  const { mpAccounts, myBots, created, deviceLabels } = state;
  const { open, fields, saving } = state.mp;
  return (
    <div className="settings-card" data-testid="mp-card">
      <div className="settings-line">
        <h3 className="settings-subheading settings-grow">企业公众号</h3>
        <span className="settings-muted">{`${mpAccounts.length} 个已配置`}</span>
      </div>
      {created ? (
        <div className="settings-list" data-testid="mp-created">
          <strong>配置完成，请到公众号后台提交服务器配置</strong>
          <div className="settings-muted">把这 3 个值填到公众号后台「设置与开发 → 基本配置 → 服务器配置」，然后提交（先保存，再填地址，顺序不能反）：</div>
          {(
            [
              ['url', 'URL（服务器地址）', created.callback_url ?? ''],
              ['token', 'Token', created.token ?? ''],
              ['aes', 'EncodingAESKey', created.encoding_aes_key ?? ''],
            ] as const
          ).map(([key, label, value]) => (
            <div key={key} className="settings-line">
              <span>{label}</span>
              <code className="settings-mono settings-grow">{value}</code>
              <CopyButton id={key} value={value} hub={hub} />
            </div>
          ))}
          <div className="settings-actions">
            <button type="button" className="settings-button primary" onClick={() => dispatch({ type: 'created', created: null })}>
              完成
            </button>
          </div>
        </div>
      ) : open ? (
        <div className="settings-list" data-testid="mp-form">
          <label className="settings-field">
            <span>公众号名字（用于显示）</span>
            <input className="settings-input" placeholder="例如：澜贝AI" value={fields.name} onChange={(e) => dispatch({ type: 'editMp', fields: { name: e.target.value } })} />
          </label>
          <div className="settings-two">
            <label className="settings-field">
              <span>AppID</span>
              <input className="settings-input" placeholder="wx..." value={fields.appid} onChange={(e) => dispatch({ type: 'editMp', fields: { appid: e.target.value } })} />
            </label>
            <label className="settings-field">
              <span>AppSecret</span>
              <input type="password" className="settings-input" placeholder="AppSecret" value={fields.appSecret} onChange={(e) => dispatch({ type: 'editMp', fields: { appSecret: e.target.value } })} />
            </label>
          </div>
          <div className="settings-two">
            <label className="settings-field">
              <span>Token</span>
              <input className="settings-input" aria-label="Token" placeholder="留空自动生成；也可填入公众号平台生成的值" value={fields.token} onChange={(e) => dispatch({ type: 'editMp', fields: { token: e.target.value } })} />
            </label>
            <label className="settings-field">
              <span>EncodingAESKey</span>
              <input className="settings-input" aria-label="EncodingAESKey" placeholder="留空自动生成；也可填入公众号平台生成的值" value={fields.aesKey} onChange={(e) => dispatch({ type: 'editMp', fields: { aesKey: e.target.value } })} />
            </label>
          </div>
          <BotChoice bots={myBots} value={fields.bot} onChange={(bot) => dispatch({ type: 'editMp', fields: { bot } })} />
          <div className="settings-actions">
            <button
              type="button"
              className="settings-button"
              onClick={() => dispatch({ type: 'close', form: 'mp' })}
            >
              取消
            </button>
            <button type="button" className="settings-button primary" disabled={saving} onClick={() => void saveMp()}>
              {saving ? '保存中…' : '保存'}
            </button>
          </div>
        </div>
      ) : (
        <button type="button" className="settings-button primary" onClick={() => dispatch({ type: 'open', form: 'mp' })}>
          添加企业公众号
        </button>
      )}
      <div>已配置的企业公众号</div>
      {mpAccounts.length === 0 ? (
        <div className="settings-muted">还没有配置企业公众号，点击上方「添加企业公众号」开始接入</div>
      ) : (
        <div className="settings-list">
          {mpAccounts.map((account) => {
            const bot = botOf(account.bot_id);
            return (
              <div key={account.slug} className="settings-item" data-testid="mp-row">
                <div className="settings-line">
                  <strong className="settings-grow">{account.name}</strong>
                  <span className={account.status === 'active' ? 'settings-badge' : 'settings-muted'}>{account.status === 'active' ? '已启用' : account.status || '—'}</span>
                  <button type="button" className="settings-button" title="删除" aria-label="删除" onClick={() => void deleteMp(account.slug)}>
                    <Trash2 size={14} />
                  </button>
                </div>
                <div className="settings-muted">
                  AppID <code className="settings-mono">{account.appid || '—'}</code>
                </div>
                <div className="settings-muted">
                  机器人 <span data-testid="mp-bot">{bot ? bot.name || bot.bot_id : account.bot_id}</span>
                  {bot && <span className="settings-muted"> {deviceLabels[bot.bot_id]}</span>}
                </div>
                <div className="settings-line settings-muted">
                  回调地址 <code className="settings-mono settings-grow">{account.callback_url || '—'}</code>
                  {account.callback_url && <CopyButton id={`cb-${account.slug}`} value={account.callback_url} title="复制回调地址" hub={hub} />}
                </div>
              </div>
            );
          })}
        </div>
      )}
      <div className="settings-muted">
        <div>配置步骤：</div>
        <div>1. 填写上面的几个参数（公众号名字 / AppID / AppSecret / Token / EncodingAESKey）并保存。</div>
        <div>2. 把返回的回调 URL 填到微信公众号后台，开发者平台的消息推送 URL。</div>
        <div>3. Token 和 EncodingAESKey 要让公众号平台和此处保持一致。</div>
      </div>
    </div>
  );
}
