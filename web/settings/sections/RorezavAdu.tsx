// The hub that connects WeCom smart bots and WeChat official accounts to the user's bots.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Bot, Check, Copy, Link2, Loader2, MessageSquare, RefreshCw, Trash2 } from 'lucide-react';
import { toast } from '../../chat/ui';
import { getMachineHash } from '../../core/identity';
import { useAppStore } from '../../core/store';

import { botApi, type MpAccount, type MpCreation, type WecomAccount } from '../bots/remote';
import type { UserBot } from '../bots/types';
import { failureText } from '../../core/failure';
import { SectionHeading } from './controls';
import { ACCOUNT_ID_ERROR, UNKNOWN_STATUS, isValidAccountId, maskSecret, parseWecomStatus, statusDisplay, type ConnectionStatus } from './hubRules';
import { initialOf } from '../picture';
import { absoluteUrl } from '../../core/absoluteUrl';
import { copyText } from '../../core/clipboard';
import '../settings.css';

export interface RorezavAduProps {
  userId?: string;
}

export const STATUS_AFTER_SAVE_MS = 1500;
export const STATUS_AFTER_DELETE_MS = 1000;
export const COPIED_MS = 1500;

const EMPTY_WECOM = { accountId: '', name: '', botId: '', secret: '', bot: '' };
const EMPTY_MP = { name: '', appid: '', appSecret: '', token: '', aesKey: '', bot: '' };

const reason = (error: unknown) => failureText(error, String(error));

function BotChoice({ bots, value, onChange }: { bots: UserBot[]; value: string; onChange: (id: string) => void }) {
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

export function RorezavAdu({ userId: userIdProp }: RorezavAduProps) {
  const storeUserId = useAppStore((s) => s.serverUser?.id);
  const userId = userIdProp ?? storeUserId ?? '';
  const [accounts, setAccounts] = useState<WecomAccount[]>([]);
  const [loading, setLoading] = useState(true);
  const [myBots, setMyBots] = useState<UserBot[]>([]);
  const [deviceLabels, setDeviceLabels] = useState<Record<string, string>>({});
  const [statuses, setStatuses] = useState<Record<string, ConnectionStatus>>({});
  const [wecomOpen, setWecomOpen] = useState(false);
  const [wecom, setWecom] = useState(EMPTY_WECOM);
  const [wecomSaving, setWecomSaving] = useState(false);
  const [mpAccounts, setMpAccounts] = useState<MpAccount[]>([]);
  const [mpOpen, setMpOpen] = useState(false);
  const [mp, setMp] = useState(EMPTY_MP);
  const [mpSaving, setMpSaving] = useState(false);
  const [created, setCreated] = useState<MpCreation | null>(null);
  const [copied, setCopied] = useState<string | null>(null);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const live = useRef(true);

  const later = (ms: number, run: () => void) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      run();
    }, ms);
    timers.current.add(timer);
  };

  useEffect(() => {
    live.current = true;
    const pending = timers.current;
    return () => {
      live.current = false;
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const queryStatus = useCallback(async () => {
    try {
      const answer = await botApi.getWecomStatus();
      if (live.current) setStatuses(parseWecomStatus(answer));
    } catch (error) {
      console.error('[RorezavAdu] status query failed:', error);
    }
  }, []);

  const load = useCallback(async () => {
    setLoading(true);
    try {
      const hash = await getMachineHash();
      const [list, bots] = await Promise.all([botApi.getWecomAccounts(), botApi.getBots(userId)]);
      if (!live.current) return;
      const devices = bots?.devices ?? [];
      const labels: Record<string, string> = {};
      for (const device of devices) for (const bot of device.bots ?? []) labels[bot.bot_id] = device.device_name || '其他设备';
      setAccounts(list ?? []);
      setMyBots(devices.find((d) => d.device_id === hash)?.bots ?? []);
      setDeviceLabels(labels);
    } catch (error) {
      console.error('[RorezavAdu] load failed:', error);
    }
    try {
      const list = await botApi.getMpAccounts(userId);
      if (live.current) setMpAccounts(list ?? []);
    } catch (error) {
      console.error('[RorezavAdu] load mp accounts failed（后端 API 可能未就绪）:', error);
      if (live.current) setMpAccounts([]);
    }
    if (!live.current) return;
    setLoading(false);
    void queryStatus();
  }, [userId, queryStatus]);

  useEffect(() => {
    void load();
  }, [load]);

  const saveWecom = async () => {
    const accountId = wecom.accountId.trim();
    const name = wecom.name.trim();
    const botId = wecom.botId.trim();
    const secret = wecom.secret.trim();
    const boundBotId = wecom.bot.trim();
    if (!accountId) return toast('请填写账号 ID', 'error');
    if (!isValidAccountId(accountId)) return toast(ACCOUNT_ID_ERROR, 'error');
    if (!name) return toast('请填写企业微信名字', 'error');
    if (!botId || !secret) return toast('请填写 Bot ID 和 Secret', 'error');
    if (!boundBotId) return toast('请选择要绑定的澜贝机器人', 'error');
    let agentId = '';
    try {
      const binding = await botApi.getBotAgentBinding(boundBotId);
      if (binding?.bound === true && binding.agent_id) agentId = binding.agent_id;
    } catch {
      // no binding known: refused below
    }
    if (!agentId) return toast('选中的机器人还未绑定 AI 大脑，请先在「我的机器人」里完成绑定', 'error');
    setWecomSaving(true);
    const next = [...accounts.filter((a) => a.accountId !== accountId), { accountId, name, botId, secret, boundBotId, boundAgentId: agentId }];
    try {
      await botApi.saveWecomAccounts(next);
      setAccounts(next);
      setWecom(EMPTY_WECOM);
      setWecomOpen(false);
      toast('已保存，正在连接企业微信…', 'success');
      later(STATUS_AFTER_SAVE_MS, () => void queryStatus());
    } catch (error) {
      toast(`保存失败：${reason(error)}`, 'error');
    } finally {
      setWecomSaving(false);
    }
  };

  const deleteWecom = async (accountId: string) => {
    const next = accounts.filter((a) => a.accountId !== accountId);
    try {
      await botApi.saveWecomAccounts(next);
      setAccounts(next);
      toast('已删除', 'success');
      later(STATUS_AFTER_DELETE_MS, () => void queryStatus());
    } catch (error) {
      toast(`删除失败：${reason(error)}`, 'error');
    }
  };

  const saveMp = async () => {
    const name = mp.name.trim();
    const appid = mp.appid.trim();
    const appSecret = mp.appSecret.trim();
    const botId = mp.bot.trim();
    if (!name) return toast('请填写公众号名字', 'error');
    if (!appid) return toast('请填写 AppID', 'error');
    if (!appSecret) return toast('请填写 AppSecret', 'error');
    if (!botId) return toast('请选择要绑定的澜贝机器人', 'error');
    setMpSaving(true);
    try {
      const answer = await botApi.createMpAccount({
        uid: userId,
        name,
        appid,
        app_secret: appSecret,
        token: mp.token.trim(),
        encoding_aes_key: mp.aesKey.trim(),
        bot_id: botId,
      });
      setCreated(answer ?? {});
      setMp(EMPTY_MP);
      setMpOpen(false);
      try {
        setMpAccounts((await botApi.getMpAccounts(userId)) ?? []);
      } catch {
        // the list shows the new account at the next load
      }
      toast('公众号已保存', 'success');
    } catch (error) {
      toast(`保存失败：${reason(error)}`, 'error');
    } finally {
      setMpSaving(false);
    }
  };

  const deleteMp = async (slug: string) => {
    try {
      await botApi.deleteMpAccount(slug);
      setMpAccounts((list) => list.filter((a) => a.slug !== slug));
      toast('已删除', 'success');
    } catch (error) {
      toast(`删除失败：${reason(error)}`, 'error');
    }
  };

  const copy = async (key: string, value: string) => {
    if (!(await copyText(value))) {
      toast('复制失败，请手动复制', 'error');
      return;
    }
    setCopied(key);
    later(COPIED_MS, () => setCopied((current) => (current === key ? null : current)));
  };

  const copyButton = (id: string, value: string, title?: string) => (
    <button type="button" className="settings-button" title={title} aria-label={title ?? `复制 ${id}`} onClick={() => void copy(id, value)}>
      {copied === id ? <Check size={14} /> : <Copy size={14} />}
    </button>
  );

  const botOf = (id?: string) => (id ? myBots.find((b) => b.bot_id === id) : undefined);

  return (
    <div className="settings-section" data-testid="rorezavadu">
      <SectionHeading icon={Link2} title="rezu" line="把企业微信智能机器人接到你的澜贝机器人，员工在企业微信里即可直接对话。" />

      <div className="settings-card" data-testid="wecom-card">
        <div className="settings-line">
          <h3 className="settings-subheading settings-grow">企业微信</h3>
          <span className="settings-muted">{`${accounts.length} 个已配置`}</span>
        </div>
        {wecomOpen ? (
          <div className="settings-list" data-testid="wecom-form">
            <label className="settings-field">
              <span>账号 ID（机器路由用，仅字母/数字/下划线/连字符；建议用企业微信名字拼音）</span>
              <input className="settings-input" placeholder="例如：sales、support-1" value={wecom.accountId} onChange={(e) => setWecom({ ...wecom, accountId: e.target.value })} />
            </label>
            <label className="settings-field">
              <span>企业微信名字（用于显示）</span>
              <input className="settings-input" placeholder="例如：销售客服" value={wecom.name} onChange={(e) => setWecom({ ...wecom, name: e.target.value })} />
            </label>
            <div className="settings-two">
              <label className="settings-field">
                <span>Bot ID</span>
                <input className="settings-input" placeholder="企业微信 Bot ID" value={wecom.botId} onChange={(e) => setWecom({ ...wecom, botId: e.target.value })} />
              </label>
              <label className="settings-field">
                <span>Secret</span>
                <input type="password" className="settings-input" placeholder="企业微信 Secret" value={wecom.secret} onChange={(e) => setWecom({ ...wecom, secret: e.target.value })} />
              </label>
            </div>
            <BotChoice bots={myBots} value={wecom.bot} onChange={(bot) => setWecom({ ...wecom, bot })} />
            <div className="settings-actions">
              <button
                type="button"
                className="settings-button"
                onClick={() => {
                  setWecom(EMPTY_WECOM);
                  setWecomOpen(false);
                }}
              >
                取消
              </button>
              <button type="button" className="settings-button primary" disabled={wecomSaving} onClick={() => void saveWecom()}>
                {wecomSaving ? '保存中…' : '保存并连接'}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="settings-button primary" onClick={() => setWecomOpen(true)}>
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
                {copyButton(key, value)}
              </div>
            ))}
            <div className="settings-actions">
              <button type="button" className="settings-button primary" onClick={() => setCreated(null)}>
                完成
              </button>
            </div>
          </div>
        ) : mpOpen ? (
          <div className="settings-list" data-testid="mp-form">
            <label className="settings-field">
              <span>公众号名字（用于显示）</span>
              <input className="settings-input" placeholder="例如：澜贝AI" value={mp.name} onChange={(e) => setMp({ ...mp, name: e.target.value })} />
            </label>
            <div className="settings-two">
              <label className="settings-field">
                <span>AppID</span>
                <input className="settings-input" placeholder="wx..." value={mp.appid} onChange={(e) => setMp({ ...mp, appid: e.target.value })} />
              </label>
              <label className="settings-field">
                <span>AppSecret</span>
                <input type="password" className="settings-input" placeholder="AppSecret" value={mp.appSecret} onChange={(e) => setMp({ ...mp, appSecret: e.target.value })} />
              </label>
            </div>
            <div className="settings-two">
              <label className="settings-field">
                <span>Token</span>
                <input className="settings-input" aria-label="Token" placeholder="留空自动生成；也可填入公众号平台生成的值" value={mp.token} onChange={(e) => setMp({ ...mp, token: e.target.value })} />
              </label>
              <label className="settings-field">
                <span>EncodingAESKey</span>
                <input className="settings-input" aria-label="EncodingAESKey" placeholder="留空自动生成；也可填入公众号平台生成的值" value={mp.aesKey} onChange={(e) => setMp({ ...mp, aesKey: e.target.value })} />
              </label>
            </div>
            <BotChoice bots={myBots} value={mp.bot} onChange={(bot) => setMp({ ...mp, bot })} />
            <div className="settings-actions">
              <button
                type="button"
                className="settings-button"
                onClick={() => {
                  setMp(EMPTY_MP);
                  setMpOpen(false);
                }}
              >
                取消
              </button>
              <button type="button" className="settings-button primary" disabled={mpSaving} onClick={() => void saveMp()}>
                {mpSaving ? '保存中…' : '保存'}
              </button>
            </div>
          </div>
        ) : (
          <button type="button" className="settings-button primary" onClick={() => setMpOpen(true)}>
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
                    {account.callback_url && copyButton(`cb-${account.slug}`, account.callback_url, '复制回调地址')}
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
    </div>
  );
}

// The name the settings window may also know this page by.
export const WecomSection = RorezavAdu;
