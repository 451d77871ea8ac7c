// The hub page's loading and requests over its one reducer: the accounts and bots, the
// connection status, saving and removing accounts of both kinds and copying shown values.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { toast } from '../../../chat/ui';
import { copyText } from '../../../core/clipboard';
import { failureText } from '../../../core/failure';
import { getMachineHash } from '../../../core/identity';
import { apiClient } from '../../../core/api';
import { ACCOUNT_ID_ERROR, isValidAccountId, parseWecomStatus } from '../hubRules';
import { INITIAL_HUB, hubReducer } from './hubState';

const STATUS_AFTER_SAVE_MS = 1500;
const STATUS_AFTER_DELETE_MS = 1000;
const COPIED_MS = 1500;

const reason = (error: unknown) => failureText(error, String(error));

export function useHub(userId: string) {
  const [state, dispatch] = useReducer(hubReducer, INITIAL_HUB);
  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const live = useRef(true);
  // The account list as last saved, and the saves in order: each change is made to the list the
  // one before it left, so two quick deletions remove both accounts.
  const accounts = useRef(state.accounts);
  const saves = useRef<Promise<unknown>>(Promise.resolve());
  const saveAccounts = (change: (list: typeof state.accounts) => typeof state.accounts) => {
    const run = saves.current.then(async () => {
      const next = change(accounts.current);
      await apiClient.saveWecomAccounts(next);
      accounts.current = next;
      dispatch({ type: 'accounts', accounts: next });
    });
    saves.current = run.catch(() => {});
    return run;
  };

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
      const answer = await apiClient.getWecomStatus();
      if (live.current) dispatch({ type: 'statuses', statuses: parseWecomStatus(answer) });
    } catch (error) {
      console.error('[RorezavAdu] status query failed:', error);
    }
  }, []);

  const load = useCallback(async () => {
    dispatch({ type: 'loading' });
    try {
      const hash = await getMachineHash();
      const [list, bots] = await Promise.all([apiClient.getWecomAccounts(), apiClient.getBots(userId)]);
      if (!live.current) return;
      accounts.current = list ?? [];
      const devices = bots?.devices ?? [];
      const labels: Record<string, string> = {};
      for (const device of devices) for (const bot of device.bots ?? []) labels[bot.bot_id] = device.device_name || '其他设备';
      dispatch({ type: 'bots', accounts: list ?? [], myBots: devices.find((d) => d.device_id === hash)?.bots ?? [], deviceLabels: labels });
    } catch (error) {
      console.error('[RorezavAdu] load failed:', error);
    }
    try {
      const list = await apiClient.getMpAccounts(userId);
      if (live.current) dispatch({ type: 'mpAccounts', mpAccounts: list ?? [] });
    } catch (error) {
      console.error('[RorezavAdu] load mp accounts failed（后端 API 可能未就绪）:', error);
      if (live.current) dispatch({ type: 'mpAccounts', mpAccounts: [] });
    }
    if (!live.current) return;
    dispatch({ type: 'loaded' });
    void queryStatus();
  }, [userId, queryStatus]);

  useEffect(() => {
    void load();
  }, [load]);

  const saveWecom = async () => {
    const { fields } = state.wecom;
    const accountId = fields.accountId.trim();
    const name = fields.name.trim();
    const botId = fields.botId.trim();
    const secret = fields.secret.trim();
    const boundBotId = fields.bot.trim();
    if (!accountId) return toast('请填写账号 ID', 'error');
    if (!isValidAccountId(accountId)) return toast(ACCOUNT_ID_ERROR, 'error');
    if (!name) return toast('请填写企业微信名字', 'error');
    if (!botId || !secret) return toast('请填写 Bot ID 和 Secret', 'error');
    if (!boundBotId) return toast('请选择要绑定的澜贝机器人', 'error');
    let agentId = '';
    try {
      const binding = await apiClient.getBotAgentBinding(boundBotId);
      if (binding?.bound === true && binding.agent_id) agentId = binding.agent_id;
    } catch {
      // no binding known: refused below
    }
    if (!agentId) return toast('选中的机器人还未绑定 AI 大脑，请先在「我的机器人」里完成绑定', 'error');
    dispatch({ type: 'saving', form: 'wecom', saving: true });
    const account = { accountId, name, botId, secret, boundBotId, boundAgentId: agentId };
    try {
      await saveAccounts((list) => [...list.filter((a) => a.accountId !== accountId), account]);
      dispatch({ type: 'close', form: 'wecom' });
      toast('已保存，正在连接企业微信…', 'success');
      later(STATUS_AFTER_SAVE_MS, () => void queryStatus());
    } catch (error) {
      toast(`保存失败：${reason(error)}`, 'error');
    } finally {
      dispatch({ type: 'saving', form: 'wecom', saving: false });
    }
  };

  const deleteWecom = async (accountId: string) => {
    try {
      await saveAccounts((list) => list.filter((a) => a.accountId !== accountId));
      toast('已删除', 'success');
      later(STATUS_AFTER_DELETE_MS, () => void queryStatus());
    } catch (error) {
      toast(`删除失败：${reason(error)}`, 'error');
    }
  };

  const saveMp = async () => {
    const { fields } = state.mp;
    const name = fields.name.trim();
    const appid = fields.appid.trim();
    const appSecret = fields.appSecret.trim();
    const botId = fields.bot.trim();
    if (!name) return toast('请填写公众号名字', 'error');
    if (!appid) return toast('请填写 AppID', 'error');
    if (!appSecret) return toast('请填写 AppSecret', 'error');
    if (!botId) return toast('请选择要绑定的澜贝机器人', 'error');
    dispatch({ type: 'saving', form: 'mp', saving: true });
    try {
      const answer = await apiClient.createMpAccount({
        uid: userId,
        name,
        appid,
        app_secret: appSecret,
        token: fields.token.trim(),
        encoding_aes_key: fields.aesKey.trim(),
        bot_id: botId,
      });
      dispatch({ type: 'created', created: answer ?? {} });
      dispatch({ type: 'close', form: 'mp' });
      try {
        dispatch({ type: 'mpAccounts', mpAccounts: (await apiClient.getMpAccounts(userId)) ?? [] });
      } catch {
        // the list shows the new account at the next load
      }
      toast('公众号已保存', 'success');
    } catch (error) {
      toast(`保存失败：${reason(error)}`, 'error');
    } finally {
      dispatch({ type: 'saving', form: 'mp', saving: false });
    }
  };

  const deleteMp = async (slug: string) => {
    try {
      await apiClient.deleteMpAccount(slug);
      dispatch({ type: 'mpRemoved', slug });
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
    dispatch({ type: 'copied', key });
    later(COPIED_MS, () => dispatch({ type: 'copyShown', key }));
  };

  const botOf = (id?: string) => (id ? state.myBots.find((b) => b.bot_id === id) : undefined);

  return { state, dispatch, queryStatus, saveWecom, deleteWecom, saveMp, deleteMp, copy, botOf };
}

export type Hub = ReturnType<typeof useHub>;
