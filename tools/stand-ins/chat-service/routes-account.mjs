// Sign-in, registration, device check, account security, profile, experience and presence.
import { randomBytes } from 'node:crypto';
import { fail } from './http.mjs';
import { levelOf } from './store.mjs';

const CHALLENGE_MS = 5 * 60_000;
const CHALLENGE_TRIES = 3;

function mask(target) {
  if (target.includes('@')) {
    const [name, host] = target.split('@');
    return `${name.slice(0, 1)}***@${host}`;
  }
  return `${target.slice(0, 3)}****${target.slice(-4)}`;
}

function checkCode(store, target, code) {
  if (code !== store.verificationCode) fail(400, '验证码错误');
  void target;
}

function signIn(ctx, user, device = {}) {
  const { store } = ctx;
  const session = store.recordSession(user.id, { machine_hash: device.machine_hash, device_name: device.device_name, os: device.device_os });
  const token = store.issueToken(user.id);
  store.tokenSessions.set(token, session.id);
  store.addSecurityLog(user.id, 'login');
  user.online_status = 'online';
  return { token, user: store.publicUser(user) };
}

export function accountRoutes(router) {
  router
    .add('POST', '/api/auth/register', ({ store, body }) => {
      const { phone, password, code, invite_code, machine_hash } = body;
      if (!phone || !password) fail(400, '手机号和密码不能为空');
      if (!store.inviteCodes.has(String(invite_code ?? '').toUpperCase())) fail(400, '邀请码无效');
      checkCode(store, phone, code);
      if (store.findAccount('phone', phone)) fail(409, '该手机号已注册');
      const user = store.addUser({ username: `用户${phone.slice(-4)}`, password, phone });
      return signIn({ store }, user, { machine_hash });
    }, { open: true })
    .add('GET', '/api/auth/phone/check', ({ store, query }) => ({ registered: Boolean(store.findAccount('phone', query.get('phone'))) }), { open: true })
    .add('GET', '/api/auth/invite/validate', ({ store, query }) => {
      const code = String(query.get('code') ?? '').toUpperCase();
      return store.inviteCodes.has(code) ? { valid: true } : { valid: false, message: '邀请码无效或已过期' };
    }, { open: true })
    .add('POST', '/api/auth/login', (ctx) => {
      const { store, body } = ctx;
      const { login_type, account, password, code } = body;
      if (!['phone', 'email', 'id'].includes(login_type)) fail(400, `unknown login_type: ${login_type}`);
      const user = store.findAccount(login_type, account);
      if (code !== undefined) {
        if (login_type !== 'phone') fail(400, '验证码登录仅支持手机号');
        checkCode(store, account, code);
        if (!user) fail(404, '账号不存在');
      } else if (!user || user.password !== password) {
        fail(400, '账号或密码错误');
      }
      const known = body.machine_hash && store.sessionOf(user.id, body.machine_hash);
      if (user.twofa && !known) {
        const methods = [];
        if (user.phone) methods.push({ type: 'phone', target: user.phone, masked_target: mask(user.phone) });
        if (user.email) methods.push({ type: 'email', target: user.email, masked_target: mask(user.email) });
        const challenge = randomBytes(16).toString('hex');
        store.challenges.set(challenge, { userId: user.id, tries: CHALLENGE_TRIES, expires: Date.now() + CHALLENGE_MS, device: body });
        return { requires_2fa: true, challenge_token: challenge, available_methods: methods, default_method: methods[0]?.type ?? 'phone' };
      }
      return signIn(ctx, user, body);
    }, { open: true })
    .add('POST', '/api/auth/verify-device', (ctx) => {
      const { store, body } = ctx;
      const challenge = store.challenges.get(body.challenge_token);
      if (!challenge) fail(400, '验证已作废，请重新登录');
      if (Date.now() > challenge.expires) {
        store.challenges.delete(body.challenge_token);
        fail(400, '验证已过期，请重新登录');
      }
      if (body.code !== store.verificationCode) {
        challenge.tries -= 1;
        if (challenge.tries <= 0) {
          store.challenges.delete(body.challenge_token);
          fail(400, '尝试次数过多，验证已作废');
        }
        fail(400, `验证码错误，剩余 ${challenge.tries} 次`);
      }
      store.challenges.delete(body.challenge_token);
      return signIn(ctx, store.users.get(challenge.userId), challenge.device);
    }, { open: true })
    .add('POST', '/api/auth/verification/send', ({ store, body }) => {
      if (!body.target || !['phone', 'email'].includes(body.verification_type)) fail(400, '参数错误');
      store.sentCodes.push({ target: body.target, type: body.verification_type, code: store.verificationCode });
      return { success: true };
    }, { open: true })

    .add('GET', '/api/users/search', ({ store, query }) => {
      const q = String(query.get('q') ?? '').trim().toLowerCase();
      if (!q) return [];
      return [...store.users.values()]
        .filter((u) => u.id.toLowerCase() === q || u.username.toLowerCase().includes(q) || u.phone === q)
        .map((u) => ({ id: u.id, username: u.username, avatar: u.avatar }));
    })
    .add('GET', '/api/users/:userId/security-status', ({ user }) => ({ twofa_bound: user.twofa }), { self: true })
    .add('GET', '/api/users/:userId/account', ({ user }) => ({ id: user.id, username: user.username, phone: user.phone, email: user.email }), { self: true })
    .add('GET', '/api/users/:userId/contact', ({ user }) => ({ has_phone: Boolean(user.phone), has_email: Boolean(user.email), phone: user.phone, email: user.email }), { self: true })
    .add('PUT', '/api/users/:userId/phone', ({ store, user, body }) => {
      checkCode(store, body.phone, body.code);
      user.phone = body.phone;
      store.addSecurityLog(user.id, 'bind_phone');
      return { success: true };
    }, { self: true })
    .add('PUT', '/api/users/:userId/email', ({ store, user, body }) => {
      checkCode(store, body.email, body.code);
      user.email = body.email;
      store.addSecurityLog(user.id, 'bind_email');
      return { success: true };
    }, { self: true })
    .add('POST', '/api/users/:userId/password/reset-code', ({ store, user, query }) => {
      const method = query.get('method');
      const target = method === 'phone' ? user.phone : user.email;
      if (!target) fail(400, '未绑定该联系方式');
      store.sentCodes.push({ target, type: method, code: store.verificationCode });
      return { success: true };
    }, { self: true })
    .add('PUT', '/api/users/:userId/password', ({ store, user, body }) => {
      if (!body.new_password) fail(400, '新密码不能为空');
      if (body.code !== undefined) checkCode(store, user.phone ?? user.email, body.code);
      else if (body.old_password !== user.password) fail(400, '原密码错误');
      user.password = body.new_password;
      store.addSecurityLog(user.id, 'change_password');
      return { success: true };
    }, { self: true })
    .add('GET', '/api/users/:userId/devices', ({ store, user, token }) => {
      const current = store.tokenSessions.get(token);
      return { sessions: (store.sessions.get(user.id) ?? []).map((s) => ({ ...s, is_current: s.id === current })) };
    }, { self: true })
    .add('DELETE', '/api/users/:userId/devices/:sessionId', ({ store, user, params }) => {
      const list = store.sessions.get(user.id) ?? [];
      const index = list.findIndex((s) => s.id === params.sessionId);
      if (index < 0) fail(404, '会话不存在');
      list.splice(index, 1);
      return { success: true };
    }, { self: true })
    .add('POST', '/api/users/:userId/sessions', ({ store, user, body }) => ({ data: store.recordSession(user.id, body) }), { self: true })
    .add('GET', '/api/users/:userId/security-logs', ({ store, user }) => ({ logs: store.securityLogs.get(user.id) ?? [] }), { self: true })
    .add('DELETE', '/api/users/:userId/account', ({ store, user }) => {
      store.users.delete(user.id);
      for (const [token, id] of store.tokens) if (id === user.id) store.tokens.delete(token);
      return { success: true };
    }, { self: true })

    .add('GET', '/api/users/:userId/xp', ({ store, params }) => {
      const user = store.users.get(params.userId) ?? fail(404, '用户不存在');
      return { exp: user.exp, ...levelOf(user.exp) };
    })
    .add('PUT', '/api/users/:userId/avatar', ({ user, body }) => {
      if (typeof body.avatar !== 'string') fail(400, 'avatar is required');
      user.avatar = body.avatar;
      return { avatar: user.avatar };
    }, { self: true })
    .add('GET', '/api/users/:userId/profile', ({ store, params }) => {
      const user = store.users.get(params.userId) ?? fail(404, '用户不存在');
      return { bio: user.bio, status: user.status, avatar: user.avatar, username: user.username };
    })
    .add('PUT', '/api/users/:userId/profile', ({ user, body }) => {
      if (typeof body.username === 'string' && body.username.trim()) user.username = body.username.trim();
      if (typeof body.status === 'string') user.status = body.status;
      if (typeof body.bio === 'string') user.bio = body.bio;
      return { success: true };
    }, { self: true })

    .add('POST', '/api/online-status/heartbeat', ({ store, body }) => {
      const user = store.users.get(body.user_id) ?? fail(404, '用户不存在');
      user.online_status = body.status || 'online';
      user.last_heartbeat = Date.now();
      return { success: true };
    })
    .add('POST', '/api/online-status/batch', ({ store, body }) => {
      const data = {};
      for (const id of [...(body.user_ids ?? []), ...(body.bot_ids ?? [])]) data[id] = store.statusOf(id);
      return { data };
    })
    .add('POST', '/api/bot/sync', ({ store, body }) => {
      const listed = new Set(body.bot_ids ?? []);
      for (const bot of store.bots.values()) {
        if (bot.owner_id !== body.uid) continue;
        if (listed.has(bot.bot_id)) bot.online = true;
        else if (store.deviceOfBot(bot) === body.machine_hash) bot.online = false;
      }
      return { success: true };
    })
    // The offline beacon is sent while the page unloads, without the session token.
    .add('POST', '/api/bot/offline', ({ store, body }) => {
      for (const bot of store.bots.values()) if (bot.owner_id === body.uid && store.deviceOfBot(bot) === body.machine_hash) bot.online = false;
      return { success: true };
    }, { open: true });
}
