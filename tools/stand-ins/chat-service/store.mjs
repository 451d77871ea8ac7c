// In-memory data of the chat service stand-in and the views the routes answer with.
//
// Id shapes follow the service's: user ids have six characters, bot ids nine digits, group
// conversation ids contain "95", direct-message ids contain "99" (a DM with a bot begins with the
// bot's id), and "000000" is the system sender. Counters are written in base 9, so generated ids
// never contain "95" or "99" by accident.
import { randomBytes } from 'node:crypto';

export const SYSTEM_SENDER = '000000';

const XP_PER_MESSAGE = 5;
const LEVEL_TITLES = ['新手', '小虾', '学徒', '匠人', '精英', '高手', '大牛', '大师', '宗师', '传奇'];
const LEVEL_FACTORS = [0.1, 0.15, 0.2, 0.25, 0.3];

export function levelOf(exp) {
  let rest = exp;
  let level = 0;
  for (let t = 0; t < LEVEL_TITLES.length; t++) {
    for (let k = 0; k < LEVEL_FACTORS.length; k++) {
      const need = Math.floor(Math.floor((t + 1) ** 3 * 50) * LEVEL_FACTORS[k]);
      if (rest < need) return { level, title: LEVEL_TITLES[t], xp_in_level: rest, xp_for_level: need };
      rest -= need;
      level += 1;
    }
  }
  return { level, title: '大宗师', xp_in_level: rest, xp_for_level: 0 };
}

function base9(n, width) {
  return n.toString(9).padStart(width, '0');
}

export class Store {
  constructor({ verificationCode = '123456', baseUrl = '' } = {}) {
    this.verificationCode = verificationCode;
    this.baseUrl = baseUrl;
    this.seq = 0;
    this.users = new Map(); // id -> user
    this.tokens = new Map(); // token -> user id
    this.tokenSessions = new Map(); // token -> login session id
    this.challenges = new Map(); // challenge token -> {userId, tries, expires, methods}
    this.inviteCodes = new Set(['PELMAR']);
    this.sentCodes = []; // {target, type, code}
    this.sessions = new Map(); // user id -> [login session]
    this.securityLogs = new Map(); // user id -> [log]
    this.communities = new Map();
    this.categories = new Map();
    this.channels = new Map(); // community channels
    this.conversations = new Map(); // DMs and groups
    this.messages = new Map(); // channel or conversation id -> [message]
    this.readMarks = new Map(); // `${userId}:${channelId}` -> message id
    this.friendships = new Map(); // id -> {id, a, b}
    this.friendRequests = new Map(); // id -> {id, from, to, message, status}
    this.blocked = new Map(); // user id -> Set of blocked ids
    this.notifications = new Map(); // user id -> [notification]
    this.bots = new Map(); // bot id -> bot
    this.bindings = new Map(); // bot id -> binding
    this.mpAccounts = new Map(); // slug -> account
    this.mpReplies = []; // mp_reply frames received
    this.uploads = new Map(); // path -> {type, data}
    this.teamAvatars = ['10.png', '2.png', '1.png', '3.png'];
    this.templateCategories = [
      { category: '办公助手', tips: '处理日常办公事务' },
      { category: '客服', tips: '回答客户问题' },
    ];
    this.templates = [
      { id: 1, name: '周报助手', category: '办公助手', avatar_path: '/static/team_avatars/1.png', soul_content: '你是一位擅长整理周报的助手。' },
      { id: 2, name: '售后客服', category: '客服', avatar_path: '/static/team_avatars/2.png', soul_content: '你耐心地回答售后问题。' },
    ];
    this.knowledgeCategories = [{ name: '产品手册', category: 'manual' }];
    this.knowledgeDocs = { manual: [{ code: 'getting-started', content: '# 入门\n\n先登录，再创建机器人。' }] };
    this.staff = [];
    this.changelog = ['修复若干问题'];
  }

  next(prefix, width = 5) {
    this.seq += 1;
    return prefix + base9(this.seq, width);
  }

  now() {
    return Date.now();
  }

  // Users -----------------------------------------------------------------------------------

  addUser({ id, username, password = 'password', phone, email, avatar = '', twofa = false } = {}) {
    const userId = id ?? this.next('u', 5);
    if (userId.length !== 6) throw new Error(`user ids have six characters: ${userId}`);
    const user = {
      id: userId,
      username: username ?? `user${userId}`,
      password,
      phone: phone ?? null,
      email: email ?? null,
      avatar,
      bio: '',
      status: '',
      exp: 0,
      online_status: 'offline',
      twofa,
    };
    this.users.set(userId, user);
    return user;
  }

  publicUser(user) {
    return { id: user.id, username: user.username, avatar: user.avatar, phone: user.phone ?? undefined, email: user.email ?? undefined };
  }

  findAccount(loginType, account) {
    for (const user of this.users.values()) {
      if (loginType === 'email' && user.email === account) return user;
      if (loginType === 'phone' && user.phone === account) return user;
      if (loginType === 'id' && (user.id === account || user.username === account)) return user;
    }
    return null;
  }

  issueToken(userId) {
    const token = randomBytes(16).toString('hex');
    this.tokens.set(token, userId);
    return token;
  }

  userOfToken(token) {
    const id = this.tokens.get(token);
    return id ? this.users.get(id) ?? null : null;
  }

  nameOf(id) {
    return this.users.get(id)?.username ?? this.bots.get(id)?.name ?? (id === SYSTEM_SENDER ? '系统' : 'Unknown');
  }

  avatarOf(id) {
    return this.users.get(id)?.avatar ?? this.bots.get(id)?.avatar_url ?? '';
  }

  isBot(id) {
    return this.bots.has(id);
  }

  statusOf(id) {
    if (this.bots.has(id)) return this.bots.get(id).online ? 'online' : 'offline';
    return this.users.get(id)?.online_status ?? 'offline';
  }

  addSecurityLog(userId, action) {
    const logs = this.securityLogs.get(userId) ?? [];
    logs.unshift({ id: this.next('l'), action, created_at: new Date().toISOString() });
    this.securityLogs.set(userId, logs);
  }

  addExp(userId, amount = XP_PER_MESSAGE) {
    const user = this.users.get(userId);
    if (!user) return null;
    user.exp += amount;
    return { exp: user.exp, ...levelOf(user.exp) };
  }

  // Bots ------------------------------------------------------------------------------------

  addBot(ownerId, { name, avatar_url = '', soul = '', machine_hash = '', device_name = '', knowledge_category } = {}) {
    let botId;
    // Nine digits without a 9, so that the DM ids built from them never hold "95" or "99".
    do botId = '1' + base9(Math.floor(Math.random() * 9 ** 8), 8);
    while (this.bots.has(botId) || this.users.has(botId));
    const bot = {
      bot_id: botId,
      name: name ?? `bot${botId.slice(-4)}`,
      avatar_url,
      soul,
      token: randomBytes(16).toString('hex'),
      owner_id: ownerId,
      machine_hash,
      device_name,
      knowledge_category,
      online: false,
      create_time: new Date().toISOString(),
    };
    this.bots.set(botId, bot);
    return bot;
  }

  botView(bot) {
    const online = bot.online ? 'online' : 'offline';
    return {
      bot_id: bot.bot_id,
      name: bot.name,
      avatar_url: bot.avatar_url,
      token: bot.token,
      online_status: online,
      // "active" while its machine reports it online
      status: bot.online ? 'active' : 'offline',
      create_time: bot.create_time,
    };
  }

  deviceOfBot(bot) {
    const binding = this.bindings.get(bot.bot_id);
    return binding?.device_id || bot.machine_hash || '';
  }

  // The user's bots grouped by the device that hosts them, in order of first appearance.
  devicesOf(userId) {
    const devices = new Map();
    for (const bot of this.bots.values()) {
      if (bot.owner_id !== userId) continue;
      const deviceId = this.deviceOfBot(bot);
      if (!devices.has(deviceId)) {
        const name = this.sessionOf(userId, deviceId)?.device_name || bot.device_name || (deviceId ? deviceId.slice(0, 8) : '未绑定设备');
        devices.set(deviceId, { device_id: deviceId, device_name: name, machine_status: 'offline', bots: [] });
      }
      const device = devices.get(deviceId);
      device.bots.push(this.botView(bot));
      if (bot.online) device.machine_status = 'online';
    }
    return [...devices.values()];
  }

  bindingOf(botId) {
    return this.bindings.get(botId) ?? { bound: false };
  }

  // Sessions --------------------------------------------------------------------------------

  sessionOf(userId, machineHash) {
    if (!machineHash) return null;
    return (this.sessions.get(userId) ?? []).find((s) => s.machine_hash === machineHash) ?? null;
  }

  recordSession(userId, { machine_hash = '', device_name = '', os = '' } = {}) {
    const list = this.sessions.get(userId) ?? [];
    let session = machine_hash ? list.find((s) => s.machine_hash === machine_hash) : null;
    if (!session) {
      session = { id: this.next('s'), device_name, device: device_name, brand: '', model: '', os, ip: '127.0.0.1', machine_hash, online_status: 'online' };
      list.push(session);
    }
    Object.assign(session, { device_name: device_name || session.device_name, os: os || session.os, last_active: new Date().toISOString() });
    this.sessions.set(userId, list);
    return session;
  }

  // Communities -----------------------------------------------------------------------------

  addCommunity({ name, avatar = '', owner_id }) {
    const id = this.next('c');
    const community = { id, name, avatar, owner_id, created_at: this.now(), members: new Map(), identityGroups: [], order: new Map() };
    this.communities.set(id, community);
    if (owner_id) community.members.set(owner_id, { user_id: owner_id, role: 'owner', permission_level: 5, identity_group_id: null });
    return community;
  }

  communityView(community, userId) {
    const member = community.members.get(userId);
    return {
      id: community.id,
      name: community.name,
      avatar: community.avatar,
      description: community.description ?? '',
      owner_id: community.owner_id,
      sort_order: member?.sort_order ?? 0,
      member_count: community.members.size,
    };
  }

  communitiesOf(userId) {
    return [...this.communities.values()]
      .filter((c) => c.members.has(userId))
      .sort((a, b) => (a.members.get(userId).sort_order ?? 0) - (b.members.get(userId).sort_order ?? 0) || a.created_at - b.created_at);
  }

  addCommunityMember(community, userId, { role = 'member', permission_level = 2 } = {}) {
    if (!community.members.has(userId)) {
      community.members.set(userId, { user_id: userId, role, permission_level, identity_group_id: null });
    }
    for (const channel of this.channelsOf(community.id)) channel.members.add(userId);
  }

  addCategory(communityId, name) {
    const category = { id: this.next('k'), community_id: communityId, name, created_at: this.now() };
    this.categories.set(category.id, category);
    return category;
  }

  addChannel(communityId, { name, type = 'group', category_id = null, description = '' }) {
    const community = this.communities.get(communityId);
    const channel = {
      id: this.next('h'),
      community_id: communityId,
      name,
      type,
      category_id: category_id || null,
      description,
      allow_bot_at_members: false,
      created_at: this.now(),
      members: new Set(community ? [...community.members.keys()] : []),
    };
    this.channels.set(channel.id, channel);
    return channel;
  }

  channelsOf(communityId) {
    return [...this.channels.values()].filter((c) => c.community_id === communityId);
  }

  channelView(channel) {
    return {
      id: channel.id,
      name: channel.name,
      type: channel.type,
      description: channel.description,
      allow_bot_at_members: channel.allow_bot_at_members,
      category_id: channel.category_id,
      community_id: channel.community_id,
    };
  }

  // The community's tree: categories holding their channels, and channels outside any category.
  channelTree(communityId) {
    const channels = this.channelsOf(communityId);
    const tree = [];
    for (const channel of channels) if (!channel.category_id || !this.categories.has(channel.category_id)) tree.push(this.channelView(channel));
    for (const category of this.categories.values()) {
      if (category.community_id !== communityId) continue;
      tree.push({
        id: category.id,
        name: category.name,
        type: 'category',
        channels: channels.filter((c) => c.category_id === category.id).map((c) => this.channelView(c)),
      });
    }
    return tree;
  }

  // Conversations ---------------------------------------------------------------------------

  addConversation({ dm_type = 'dm', initiator_id, participant_ids = [], name = '' }) {
    const members = [...new Set([initiator_id, ...participant_ids].filter(Boolean))];
    if (dm_type !== 'group') {
      const existing = [...this.conversations.values()].find(
        (c) => c.dm_type !== 'group' && c.members.length === members.length && members.every((m) => c.members.includes(m)),
      );
      if (existing) return { conversation: existing, created: false };
    }
    const bot = members.find((m) => this.isBot(m));
    const id = dm_type === 'group' ? this.next('g95') : (bot ?? 'd') + '99' + base9((this.seq += 1), 4);
    const conversation = { id, dm_type: dm_type === 'group' ? 'group' : 'dm', name, avatar: '', creator_id: initiator_id, members, created_at: this.now() };
    this.conversations.set(id, conversation);
    return { conversation, created: true };
  }

  // Everyone who is in a channel or conversation.
  membersOf(channelId) {
    const channel = this.channels.get(channelId);
    if (channel) return [...channel.members];
    return [...(this.conversations.get(channelId)?.members ?? [])];
  }

  communityOfChannel(channelId) {
    const channel = this.channels.get(channelId);
    return channel ? this.communities.get(channel.community_id) ?? null : null;
  }

  // Messages --------------------------------------------------------------------------------

  addMessage(channelId, { id, sender_id, sender_name, sender_avatar, sender_type, content, quoted_id, mentioned_ids, mentions, timestamp }) {
    const list = this.messages.get(channelId) ?? [];
    const existing = id ? list.find((m) => m.id === id) : null;
    if (existing) return { message: existing, created: false };
    const message = {
      id: id || String(Math.floor(this.now() / 1000)) + String(Math.floor(Math.random() * 1e6)).padStart(6, '0'),
      channel_id: channelId,
      sender_id,
      sender_name: sender_name ?? this.nameOf(sender_id),
      sender_avatar: sender_avatar ?? this.avatarOf(sender_id),
      sender_type: sender_type ?? (this.isBot(sender_id) ? 'bot' : 'user'),
      content,
      quoted_id: quoted_id ?? null,
      mentioned_ids: Array.isArray(mentioned_ids) ? mentioned_ids : [],
      mentions: Array.isArray(mentions) ? mentions : [],
      timestamp: typeof timestamp === 'number' ? timestamp : this.now(),
      pinned: false,
      user_xp: undefined,
    };
    list.push(message);
    this.messages.set(channelId, list);
    return { message, created: true };
  }

  syncView(message) {
    return {
      id: message.id,
      senderId: message.sender_id,
      senderName: message.sender_name,
      senderAvatar: message.sender_avatar,
      senderType: message.sender_type,
      content: message.content,
      timestamp: message.timestamp,
      quotedId: message.quoted_id ?? undefined,
      mentionedIds: message.mentioned_ids,
      mentions: message.mentions,
      userXp: message.user_xp,
      isPinned: message.pinned,
    };
  }

  // The realtime frame of a new chat message.
  chatFrame(message) {
    return {
      type: 'message',
      message_id: message.id,
      channel_id: message.channel_id,
      sender_id: message.sender_id,
      sender_name: message.sender_name,
      sender_avatar: message.sender_avatar,
      sender_type: message.sender_type,
      content: message.content,
      timestamp: message.timestamp,
      user_xp: message.user_xp,
      mentioned_ids: message.mentioned_ids,
      mentions: message.mentions,
    };
  }

  unreadCount(userId, channelId) {
    const list = this.messages.get(channelId) ?? [];
    const mark = this.readMarks.get(`${userId}:${channelId}`);
    const from = mark ? list.findIndex((m) => m.id === mark) + 1 : 0;
    return list.slice(from).filter((m) => m.sender_id !== userId).length;
  }

  lastMessage(channelId) {
    const list = this.messages.get(channelId) ?? [];
    return list.length > 0 ? list[list.length - 1] : null;
  }

  // Friends and notifications ----------------------------------------------------------------

  friendshipOf(a, b) {
    return [...this.friendships.values()].find((f) => (f.a === a && f.b === b) || (f.a === b && f.b === a)) ?? null;
  }

  notify(userId, notification) {
    const list = this.notifications.get(userId) ?? [];
    const record = { id: this.next('n'), isRead: false, createdAt: new Date().toISOString(), ...notification };
    list.unshift(record);
    this.notifications.set(userId, list);
    return record;
  }
}
