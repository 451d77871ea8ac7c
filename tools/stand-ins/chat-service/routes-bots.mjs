// Bots and agent bindings, avatars and uploads, templates and knowledge, official accounts,
// support staff and release notes.
import { randomBytes } from 'node:crypto';
import { Reply, fail, parseMultipart } from './http.mjs';

// A team avatar: a coloured square with its number, as SVG whatever the file name says.
function teamAvatarImage(file) {
  const n = parseInt(file, 10) || 0;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="96" height="96" fill="hsl(${(n * 47) % 360},55%,45%)"/><text x="48" y="60" font-size="36" font-family="sans-serif" text-anchor="middle" fill="#fff">${n}</text></svg>`;
  return Buffer.from(svg);
}

function botOf(store, id, user) {
  const bot = store.bots.get(id) ?? fail(404, '机器人不存在');
  if (user && bot.owner_id !== user.id) fail(403, '只能管理自己的机器人');
  return bot;
}

function extensionOf(filename, type) {
  const m = /\.([A-Za-z0-9]{1,5})$/.exec(filename ?? '');
  if (m) return m[1].toLowerCase();
  return { 'image/png': 'png', 'image/jpeg': 'jpg', 'image/gif': 'gif', 'image/webp': 'webp' }[type] ?? 'bin';
}

export function botRoutes(router) {
  router
    .add('GET', '/api/user/bots', ({ store, query }) => ({ devices: store.devicesOf(query.get('uid')) }))
    .add('POST', '/api/user/bots', ({ store, user, body }) => {
      if (body.user_id !== user.id) fail(403, 'user_id must be the signed-in user');
      const name = String(body.name ?? '').trim();
      if (!name) fail(400, '机器人名称不能为空');
      const bot = store.addBot(user.id, {
        name,
        avatar_url: body.avatar_url ?? '',
        soul: body.soul ?? '',
        machine_hash: body.machine_hash ?? '',
        device_name: body.device_name ?? '',
        knowledge_category: body.knowledge_category,
      });
      return { ...store.botView(bot), avatar: bot.avatar_url };
    })
    .add('PUT', '/api/user/bots/:botId/token', ({ store, user, params }) => {
      const bot = botOf(store, params.botId, user);
      bot.token = randomBytes(16).toString('hex');
      return { token: bot.token };
    })
    .add('PUT', '/api/user/bots/:botId', ({ store, user, params, body }) => {
      const bot = botOf(store, params.botId, user);
      if (body.name !== undefined) {
        if (!String(body.name).trim()) fail(400, '机器人名称不能为空');
        bot.name = String(body.name).trim();
      }
      if (body.avatar_url !== undefined) bot.avatar_url = body.avatar_url;
      return { name: bot.name, avatar_url: bot.avatar_url };
    })
    .add('DELETE', '/api/user/bots/:botId', ({ store, user, params }) => {
      const bot = botOf(store, params.botId, user);
      store.bots.delete(bot.bot_id);
      store.bindings.delete(bot.bot_id);
      for (const community of store.communities.values()) community.members.delete(bot.bot_id);
      for (const channel of store.channels.values()) channel.members.delete(bot.bot_id);
      return { success: true };
    })
    .add('POST', '/api/openclaw-agents/bind', ({ store, user, body }) => {
      const bot = botOf(store, body.bot_id, user);
      if (typeof body.agent_id !== 'string' || !body.agent_id.startsWith('openclaw/')) fail(400, 'agent_id must begin with openclaw/');
      if (body.uid !== user.id) fail(403, 'uid must be the signed-in user');
      const agentName = body.agent_id.slice('openclaw/'.length);
      store.bindings.set(bot.bot_id, { bound: true, agent_id: body.agent_id, agent_name: agentName, device_id: body.machine_hash ?? '' });
      if (body.machine_hash) bot.machine_hash = body.machine_hash;
      if (body.device_name) bot.device_name = body.device_name;
      return { success: true };
    })
    .add('POST', '/api/openclaw-agents/bots/bindings', ({ store, body }) => {
      const ids = Array.isArray(body.bot_ids) ? body.bot_ids : fail(400, 'bot_ids must be a list');
      return { data: Object.fromEntries(ids.map((id) => [id, store.bindingOf(id)])) };
    })
    .add('GET', '/api/openclaw-agents/bot/:botId', ({ store, params }) => {
      botOf(store, params.botId);
      return store.bindingOf(params.botId);
    })

    // Uploads carry no session token.
    .add('POST', '/api/upload/avatar', ({ store, req, raw, baseUrl }) => {
      const file = parseMultipart(raw, req.headers['content-type']).find((p) => p.name === 'file' && p.filename !== undefined);
      if (!file) fail(400, 'file is required');
      const path = `/uploads/avatars/${store.next('a', 6)}.${extensionOf(file.filename, file.type)}`;
      store.uploads.set(path, { type: file.type ?? 'application/octet-stream', data: Buffer.from(file.data) });
      return { url: store.absoluteUploads ? baseUrl + path : path };
    }, { open: true })
    .add('GET', '/uploads/avatars/:file', ({ store, params }) => {
      const upload = store.uploads.get(`/uploads/avatars/${params.file}`) ?? fail(404, 'not found');
      return new Reply(200, upload.data, { type: upload.type });
    }, { open: true })
    // A file for a message: the composer links to the URL it gets back.
    .add('POST', '/api/upload/file', ({ store, req, raw }) => {
      const file = parseMultipart(raw, req.headers['content-type']).find((p) => p.name === 'file' && p.filename !== undefined);
      if (!file) fail(400, 'file is required');
      const path = `/uploads/files/${store.next('u', 6)}.${extensionOf(file.filename, file.type)}`;
      store.uploads.set(path, { type: file.type || 'application/octet-stream', data: Buffer.from(file.data) });
      return { files: [{ url: path, name: file.filename, size: file.data.length }], url: path };
    })
    .add('GET', '/uploads/files/:file', ({ store, params }) => {
      const upload = store.uploads.get(`/uploads/files/${params.file}`) ?? fail(404, 'not found');
      return new Reply(200, upload.data, { type: upload.type });
    }, { open: true })
    .add('GET', '/api/upload/team_avatars', ({ store }) =>
      store.teamAvatars.map((filename) => ({ filename, url: `/static/team_avatars/${filename}` })), { open: true })
    .add('GET', '/static/team_avatars/:file', ({ params }) => new Reply(200, teamAvatarImage(params.file), { type: 'image/svg+xml' }), { open: true })

    .add('GET', '/api/bot-templates/categories', ({ store }) => ({ categories: store.templateCategories }))
    .add('GET', '/api/bot-templates', ({ store, query }) => {
      const category = query.get('category');
      return { templates: store.templates.filter((t) => !category || t.category === category) };
    })
    .add('GET', '/api/pelmar/knowledge/categories', ({ store }) => ({ data: store.knowledgeCategories }))
    .add('GET', '/api/pelmar/knowledge', ({ store, query }) => ({ data: store.knowledgeDocs[query.get('category')] ?? [] }))

    .add('GET', '/api/mp/accounts', ({ store, query }) => ({
      items: [...store.mpAccounts.values()].filter((a) => a.uid === query.get('uid')),
    }))
    .add('POST', '/api/mp/accounts', ({ store, user, body, baseUrl }) => {
      if (body.uid !== user.id) fail(403, 'uid must be the signed-in user');
      for (const name of ['name', 'appid', 'app_secret', 'bot_id']) if (!body[name]) fail(400, `${name} 不能为空`);
      botOf(store, body.bot_id, user);
      if ([...store.mpAccounts.values()].some((a) => a.appid === body.appid)) fail(409, '该公众号已接入');
      const slug = `mp-${store.next('', 6)}`;
      const account = {
        slug,
        uid: body.uid,
        name: body.name,
        appid: body.appid,
        bot_id: body.bot_id,
        status: 'active',
        token: body.token || randomBytes(8).toString('hex'),
        encoding_aes_key: body.encoding_aes_key || randomBytes(32).toString('base64').replace(/[^A-Za-z0-9]/g, '').slice(0, 43),
        callback_url: `${baseUrl}/mp/callback/${slug}`,
      };
      store.mpAccounts.set(slug, account);
      return account;
    })
    .add('DELETE', '/api/mp/accounts/:slug', ({ store, user, params }) => {
      const account = store.mpAccounts.get(params.slug) ?? fail(404, '公众号不存在');
      if (account.uid !== user.id) fail(403, '无权操作');
      store.mpAccounts.delete(params.slug);
      return { success: true };
    })

    .add('GET', '/api/staff', ({ store }) => store.staff)
    .add('GET', '/api/pelmar/version', ({ store }) => ({ changelog: store.changelog }), { open: true });
}
