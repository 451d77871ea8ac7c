// The endpoint methods against the chat service stand-in over real HTTP.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { DEMO_ACCOUNTS, startChatService, type ChatService } from '../../../tools/stand-ins/chat-service.mjs';
import type { ApiClient } from './client';

let service: ChatService;
let Client: typeof ApiClient;
const { alice, bob, carol } = DEMO_ACCOUNTS;

beforeAll(async () => {
  service = await startChatService();
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: service.url }));
  ({ ApiClient: Client } = await import('./index'));
});

afterAll(async () => {
  await service.close();
  localStorage.clear();
});

beforeEach(() => {
  service.clearFaults();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

// A client signed in through the login endpoint.
async function signedIn(account: { username: string; password: string }): Promise<[ApiClient, string]> {
  const client = new Client();
  const answer = await client.login({ account: account.username, password: account.password });
  if (!('token' in answer)) throw new Error('unexpected device check');
  client.setToken(answer.token);
  return [client, answer.user.id];
}

describe('sign-in and account', () => {
  it('logs in by user name, then calls carry the bearer token', async () => {
    const client = new Client();
    const answer = await client.login({ account: alice.username, password: alice.password, machine_hash: 'hash-a', device_name: 'pc' });
    expect(answer).toMatchObject({ user: { id: alice.id, username: 'alice' } });
    expect(service.requestsTo('/api/auth/login').at(-1)?.body).toMatchObject({ login_type: 'id', account: 'alice', password: '***' });
    client.setToken((answer as { token: string }).token);
    await expect(client.getAccountInfo(alice.id)).resolves.toMatchObject({ id: alice.id, phone: alice.phone });
    expect(service.requestsTo(`/api/users/${alice.id}/account`).at(-1)?.auth).toBe(alice.id);
  });

  it.each([
    ['phone', alice.phone],
    ['email', alice.email],
  ])('logs in by %s', async (type, account) => {
    const answer = await new Client().login({ account, password: alice.password });
    expect(answer).toMatchObject({ user: { id: alice.id } });
    expect(service.requestsTo('/api/auth/login').at(-1)?.body.login_type).toBe(type);
  });

  it('a wrong password fails with the service message', async () => {
    await expect(new Client().login({ account: 'alice', password: 'nope' })).rejects.toThrow('账号或密码错误');
  });

  it('a device check: wrong codes count down, the right code signs in', async () => {
    const client = new Client();
    const challenge = await client.login({ account: carol.username, password: carol.password, machine_hash: 'new-device' });
    expect(challenge).toMatchObject({ requires_2fa: true, default_method: 'phone' });
    if (!('challenge_token' in challenge)) throw new Error('no challenge');
    expect(challenge.available_methods.map((m) => m.type)).toEqual(['phone', 'email']);
    await expect(client.verifyDevice(challenge.challenge_token, '000000', 'phone')).rejects.toThrow('剩余 2 次');
    const answer = await client.verifyDevice(challenge.challenge_token, '123456', 'phone');
    expect(answer.user.id).toBe(carol.id);
  });

  it('registers with a valid invite code and reads profile and experience', async () => {
    const client = new Client();
    await expect(client.validateInviteCode('pelmar')).resolves.toMatchObject({ valid: true });
    await expect(client.checkPhone('13900000009')).resolves.toEqual({ registered: false });
    await client.sendVerificationCode('13900000009', 'phone');
    const { token, user } = await client.register({ phone: ' 13900000009 ', password: 'pw-123456', code: '123456', invite_code: ' pelmar ' });
    client.setToken(token);
    await expect(client.checkPhone('13900000009')).resolves.toEqual({ registered: true });
    await client.updateUserProfile(user.id, { username: '新人', status: '忙碌', bio: 'hi' });
    await expect(client.getUserProfile(user.id)).resolves.toMatchObject({ bio: 'hi', status: '忙碌' });
    await expect(client.updateUserAvatar(user.id, `${service.url}/uploads/avatars/x.png`)).resolves.toEqual({ avatar: '/uploads/avatars/x.png' });
    await expect(client.getUserXP(user.id)).resolves.toMatchObject({ exp: 0, level: 0, title: '新手' });
    await client.changePassword(user.id, 'pw-123456', 'pw-654321', false);
    await expect(client.changePassword(user.id, 'wrong', 'x', false)).rejects.toThrow('原密码错误');
    const { sessions } = await client.getLoginSessions(user.id);
    expect(sessions.some((s) => s.is_current)).toBe(true);
    const { logs } = await client.getSecurityLogs(user.id);
    expect(logs.map((l) => l.action)).toContain('change_password');
  });

  it("another user's account data is refused", async () => {
    const [bobClient] = await signedIn(bob);
    await expect(bobClient.getSecurityStatus(alice.id)).rejects.toThrow('无权访问其他用户的数据');
  });
});

describe('communities and channels', () => {
  it('merges roles, creates a community with a category and channels, and reads the tree', async () => {
    const [client, me] = await signedIn(alice);
    const [bobClient] = await signedIn(bob);
    const before = await bobClient.getCommunitiesWithPermission(bob.id);
    expect(before.find((c) => c.name === '演示社区')).toMatchObject({ role: 'member', permission_level: 2 });

    await client.createCommunity(' 新社区 ', undefined, me);
    const mine = await client.getCommunitiesWithPermission(me);
    const created = mine.find((c) => c.name === '新社区');
    expect(created).toMatchObject({ owner_id: me, role: 'owner', permission_level: 5 });
    const id = created!.id;
    await client.updateCommunity(id, { name: '新社区', description: '一起做事' });
    expect((await client.getCommunitiesWithPermission(me)).find((c) => c.id === id)).toMatchObject({ description: '一起做事' });

    const category = await client.createCategory(id, '项目');
    expect(category.id).toBeTruthy();
    const channel = await client.createChannel(id, ' 设计 ', 'group', category.id);
    await client.updateChannel(channel.id, { name: '设计稿', description: '放图' });
    await expect(client.getCategories(id)).resolves.toEqual([{ id: category.id, name: '项目' }]);
    const tree = await client.getChannels(id);
    expect(tree.map((e) => [e.name, e.type])).toEqual([['综合', 'group'], ['项目', 'category']]);
    expect(tree[1].channels).toMatchObject([{ id: channel.id, name: '设计稿', description: '放图' }]);

    await client.updateChannel(channel.id, { category_id: '' });
    expect((await client.getChannels(id)).map((e) => e.name)).toEqual(['综合', '设计稿', '项目']);
    await client.deleteCategory(category.id);
    await client.deleteChannel(channel.id);
    expect((await client.getChannels(id)).map((e) => e.name)).toEqual(['综合']);
    await expect(bobClient.deleteCommunity(id)).rejects.toThrow('只有社区所有者可以执行此操作');
    await client.deleteCommunity(id);
    expect((await client.getCommunitiesWithPermission(me)).some((c) => c.id === id)).toBe(false);
  });

  it('members, invitations, identity groups and channel membership', async () => {
    const [client, me] = await signedIn(alice);
    await client.createCommunity('成员测试', undefined, me);
    const community = (await client.getCommunities()).find((c) => c.name === '成员测试')!;
    const [lobby] = await client.getChannels(community.id);

    await expect(client.inviteMember(community.id, ' bob ')).resolves.toMatchObject({ invite_code: expect.any(String) });
    const members = await client.getMembers(community.id);
    expect(members.map((m) => [m.user_id, m.role])).toEqual([[me, 'owner'], [bob.id, 'member']]);

    const group = await client.createIdentityGroup(community.id, { name: '设计', color: '#ff0000' });
    await client.updateIdentityGroup(community.id, group.id, { name: '设计组', color: '#00ff00' });
    await client.updateMemberIdentityGroup(community.id, bob.id, group.id);
    await client.updateMemberPermission(community.id, bob.id, 3);
    const channelMembers = await client.getChannelMembers(lobby.id);
    expect(channelMembers.find((m) => m.member_id === bob.id)).toMatchObject({ permission_level: 3, identity_group_name: '设计组', identity_group_color: '#00ff00' });
    await expect(client.getIdentityGroups(community.id)).resolves.toMatchObject([{ name: '设计组' }]);

    const bot = service.addBot(me, { name: '客服' });
    await client.addBotToCommunity(community.id, bot.bot_id, [lobby.id]);
    await expect(client.checkChannelMembers(lobby.id, { user_ids: [bob.id, carol.id], bot_ids: [bot.bot_id] })).resolves.toMatchObject({ checked: [bob.id, bot.bot_id] });
    expect(service.log.at(-1)?.path).toBe(`/api/channels/${lobby.id}/members/check?user_ids=${bob.id}%2C${carol.id}&bot_ids=${bot.bot_id}`);

    await client.addChannelMembers(lobby.id, { user_ids: [carol.id], bot_ids: [] });
    await client.removeChannelMember(lobby.id, carol.id);
    await client.removeMember(community.id, bob.id);
    expect((await client.getMembers(community.id)).map((m) => m.user_id)).toEqual([me, bot.bot_id]);
  });
});

describe('messages and conversations', () => {
  it('sends, syncs with mentions, pins, deletes and counts unread', async () => {
    const [client, me] = await signedIn(alice);
    const [bobClient] = await signedIn(bob);
    const community = (await client.getCommunities()).find((c) => c.name === '演示社区')!;
    const [lobby] = await client.getChannels(community.id);

    const id = client.generateMessageId();
    const sent = await client.sendMessage({ channelId: lobby.id, id, content: '@bob 你好', senderId: me, senderName: 'alice', mentionedIds: [bob.id], mentions: [{ userId: bob.id, name: 'bob', offset: 0, length: 4 }] });
    expect(sent).toMatchObject({ id, sender_xp: expect.any(Number) });
    const { messages, has_more } = await client.syncMessages({ channel_id: lobby.id, limit: 1 });
    expect(has_more).toBe(true);
    expect(messages).toMatchObject([{ id, senderId: me, content: '@bob 你好', mentions: [{ userId: bob.id, name: 'bob', offset: 0, length: 4 }] }]);

    await expect(bobClient.getChannelUnreadBatch([lobby.id])).resolves.toEqual({ [lobby.id]: 2 });
    await bobClient.updateChannelReadStatus(lobby.id, id);
    await expect(bobClient.getChannelUnreadBatch([lobby.id])).resolves.toEqual({ [lobby.id]: 0 });

    await client.togglePinMessage(lobby.id, id);
    expect((await client.syncMessages({ channel_id: lobby.id })).messages.at(-1)).toMatchObject({ id, isPinned: true });
    await client.deleteMessage(lobby.id, id);
    expect((await client.syncMessages({ channel_id: lobby.id })).messages.some((m) => m.id === id)).toBe(false);
  });

  it('lists DMs as conversations, makes groups, reads members, renames and dissolves', async () => {
    const [client, me] = await signedIn(alice);
    const dms = await client.getDMs(me);
    expect(dms[0]).toMatchObject({ friendId: bob.id, friendName: 'bob', lastMessage: '你好，alice', unreadCount: expect.any(Number), member_count: 2 });
    expect(dms[0].id).toContain('99');
    await client.updateReadStatus(dms[0].id, 'any');

    const { id } = await client.createGroup(me, [bob.id, carol.id]);
    expect(id).toContain('95');
    const groups = await client.getGroups(me);
    expect(groups.find((g) => g.id === id)).toMatchObject({ friendId: id, friendName: '群聊(3人)', member_count: 3 });
    await client.renameGroup(id, '三人行');
    expect((await client.getGroups(me)).find((g) => g.id === id)?.friendName).toBe('三人行');
    const members = await client.getDmChannelMembers(id);
    expect(members.map((m) => m.user_id)).toEqual([me, bob.id, carol.id]);
    await client.dissolveGroup(id);
    expect((await client.getGroups(me)).some((g) => g.id === id)).toBe(false);

    const bot = service.addBot(me, { name: 'DM 机器人' });
    const dm = await client.createDM(me, [bot.bot_id]);
    expect(dm.id.startsWith(bot.bot_id + '99')).toBe(true);
    await expect(client.createDM(me, [bot.bot_id])).resolves.toEqual(dm);
  });
});

describe('friends and notifications', () => {
  it('requests, refuses a duplicate, accepts through the notification, lists and deletes friends', async () => {
    const dave = service.addUser({ username: 'dave', password: 'dave-pass' });
    const [bobClient] = await signedIn(bob);
    const [daveClient] = await signedIn({ username: 'dave', password: 'dave-pass' });

    await expect(bobClient.searchUsers('dav')).resolves.toEqual([{ id: dave.id, username: 'dave', avatar: '' }]);
    await bobClient.sendFriendRequest(dave.id, '你好');
    const duplicate = bobClient.sendFriendRequest(dave.id, '你好');
    await expect(duplicate).rejects.toThrow('already exists');

    const [notification] = await daveClient.getNotifications(dave.id);
    expect(notification).toMatchObject({ type: 'friend_request', isRead: false, data: { message: '你好', from_user_name: 'bob' } });
    await daveClient.acceptFriendRequest(String(notification.data.request_id), dave.id);
    const friends = await daveClient.getFriends(dave.id);
    expect(friends).toMatchObject([{ user: { id: bob.id, username: 'bob' } }]);
    await expect(daveClient.sendFriendDM(bob.id)).resolves.toMatchObject({ dm_id: expect.stringContaining('99') });

    await daveClient.deleteNotification(dave.id, notification.id);
    await expect(daveClient.getNotifications(dave.id)).resolves.toEqual([]);
    await daveClient.deleteFriend(dave.id, String(friends[0].friendship_id));
    await expect(daveClient.getFriends(dave.id)).resolves.toEqual([]);

    await daveClient.blockUser(dave.id, bob.id);
    await expect(daveClient.getBlockedUsers(dave.id)).resolves.toEqual([{ id: bob.id, username: 'bob', avatar: '' }]);
    await daveClient.unblockUser(dave.id, bob.id);
    await expect(daveClient.getBlockedUsers(dave.id)).resolves.toEqual([]);
  });
});

describe('bots and bindings', () => {
  it('creates, binds, groups by device, reads bindings, renames, resets the token and deletes', async () => {
    const [client, me] = await signedIn(bob);
    const created = await client.createBot({ user_id: me, name: ' 写手 ', soul: ' 会写 ', machine_hash: 'hash-b', device_name: 'bob-pc' });
    expect(created.bot_id).toMatch(/^\d{9}$/);
    await client.bindOpenClawAgent({ agent_id: 'writer', bot_id: created.bot_id, uid: me, machine_hash: 'hash-b' });
    await expect(client.getBotAgentBinding(created.bot_id, 'hash-b')).resolves.toEqual({ bound: true, agent_id: 'openclaw/writer', agent_name: 'writer', device_id: 'hash-b' });

    const other = await client.createBot({ user_id: me, name: '闲置' });
    const { devices } = await client.getBots(me, 'hash-b');
    expect(devices.map((d) => [d.device_id, d.bots.map((b) => b.bot_id)])).toEqual([['hash-b', [created.bot_id]], ['', [other.bot_id]]]);
    await expect(client.getAllBots(me)).resolves.toMatchObject([{ bot_id: created.bot_id, name: '写手' }, { bot_id: other.bot_id }]);
    await expect(client.getBatchBotBindings([created.bot_id, other.bot_id])).resolves.toEqual({
      [created.bot_id]: { bound: true, agent_id: 'openclaw/writer', agent_name: 'writer', device_id: 'hash-b' },
      [other.bot_id]: { bound: false },
    });

    await expect(client.updateBot(created.bot_id, { name: '写手二号', avatar_url: `${service.url}/static/team_avatars/2.png` })).resolves.toEqual({ name: '写手二号', avatar_url: '/static/team_avatars/2.png' });
    const { token } = await client.resetBotToken(created.bot_id);
    expect(token).not.toBe(created.token);
    await client.syncBotStatus('hash-b', me, [created.bot_id]);
    await expect(client.batchGetOnlineStatus([me], [created.bot_id, other.bot_id])).resolves.toEqual({ [me]: 'online', [created.bot_id]: 'online', [other.bot_id]: 'offline' });
    // The bot record carries the fields the bot detail reads: its state and when it was made.
    const listed = (await client.getBots(me, 'hash-b')).devices.flatMap((d) => d.bots);
    expect(listed.map((b) => [b.bot_id, b.status])).toEqual([[created.bot_id, 'active'], [other.bot_id, 'offline']]);
    for (const bot of listed) expect(Number.isNaN(Date.parse(String(bot.create_time)))).toBe(false);
    // The page's offline beacon: plain text, no token.
    await fetch(`${service.url}/api/bot/offline`, { method: 'POST', body: JSON.stringify({ machine_hash: 'hash-b', uid: me }) });
    await expect(client.batchGetOnlineStatus([], [created.bot_id])).resolves.toEqual({ [created.bot_id]: 'offline' });
    await client.deleteBot(other.bot_id);
    await expect(client.getAllBots(me)).resolves.toHaveLength(1);
  });

  it('uploads an avatar as a form, lists team avatars, templates and knowledge, and manages official accounts', async () => {
    const [client, me] = await signedIn(alice);
    // The test page's FormData is jsdom's, which Node's fetch can't send; the web view's fetch
    // and FormData belong together, so the test pairs Node's own.
    const NodeFormData = (await new Response(new URLSearchParams('a=1')).formData()).constructor as typeof FormData;
    vi.stubGlobal('FormData', NodeFormData);
    const { File: NodeFile } = await import('node:buffer');
    const file = new NodeFile([new Uint8Array([137, 80, 78, 71])], 'me.png', { type: 'image/png' }) as unknown as File;
    const { url } = await client.uploadAvatar(file);
    expect(url).toMatch(/^\/uploads\/avatars\/.+\.png$/);
    expect(service.requestsTo('/api/upload/avatar').at(-1)).toMatchObject({ auth: null, content_type: expect.stringContaining('multipart/form-data') });
    const served = await fetch(service.url + url);
    expect(new Uint8Array(await served.arrayBuffer())).toEqual(new Uint8Array([137, 80, 78, 71]));

    const avatars = await client.getTeamAvatars();
    expect(avatars.map((a) => a.filename).sort()).toEqual(['1.png', '10.png', '2.png', '3.png']);
    expect((await client.getBotTemplates('客服')).templates.map((t) => t.name)).toEqual(['售后客服']);
    expect((await client.getBotTemplateCategories()).map((c) => c.category)).toEqual(['办公助手', '客服']);
    await expect(client.getKnowledgeCategories()).resolves.toEqual([{ name: '产品手册', category: 'manual' }]);
    await expect(client.getKnowledgeDocs('manual')).resolves.toMatchObject([{ code: 'getting-started' }]);

    const bot = service.addBot(me, { name: '公众号助手' });
    const account = await client.createMpAccount({ uid: me, name: ' 小号 ', appid: ' wx123 ', app_secret: 's', token: '', encoding_aes_key: '', bot_id: bot.bot_id });
    expect(account).toMatchObject({ name: '小号', appid: 'wx123', status: 'active', callback_url: expect.stringContaining('/mp/callback/') });
    expect(account.token).not.toBe('');
    expect(service.requestsTo('/api/mp/accounts', 'POST').at(-1)?.body.app_secret).toBe('***');
    await expect(client.getMpAccounts(me)).resolves.toMatchObject([{ slug: account.slug, bot_id: bot.bot_id }]);
    await client.deleteMpAccount(account.slug);
    await expect(client.getMpAccounts(me)).resolves.toEqual([]);
    await expect(client.request('/api/pelmar/version')).resolves.toEqual({ changelog: expect.any(Array) });
  });
});

describe('files and export', () => {
  it('uploads a message file with the token and exports the history as text', async () => {
    const [client, me] = await signedIn(alice);
    const token = service.signIn(me);
    const { id } = await client.createGroup(me, [bob.id], '导出测试');
    await client.sendMessage({ channelId: id, id: 'exp-1', content: '第一条', senderId: me, senderName: 'alice' });

    // Node's fetch sends only Node's FormData (see the avatar upload above).
    const NodeFormData = (await new Response(new URLSearchParams('a=1')).formData()).constructor as typeof FormData;
    vi.stubGlobal('FormData', NodeFormData);
    const form = new NodeFormData();
    const { File: NodeFile } = await import('node:buffer');
    form.append('file', new NodeFile(['hello'], 'notes.txt', { type: 'text/plain' }) as unknown as Blob);
    const upload = await fetch(`${service.url}/api/upload/file`, { method: 'POST', headers: { Authorization: `Bearer ${token}` }, body: form });
    const answer = await upload.json();
    expect(answer.files[0]).toMatchObject({ name: 'notes.txt', url: expect.stringMatching(/^\/uploads\/files\/.+\.txt$/) });
    expect(await (await fetch(service.url + answer.files[0].url)).text()).toBe('hello');

    const exported = await fetch(`${service.url}/api/channels/${id}/export`, { headers: { Authorization: `Bearer ${token}` } });
    expect(exported.headers.get('content-type')).toContain('text/plain');
    expect(await exported.text()).toMatch(/^\[\d{4}-\d\d-\d\dT[^\]]+\] alice: 第一条\n$/);
    expect((await fetch(`${service.url}/api/channels/${id}/export`)).status).toBe(401);
  });
});

describe('failures', () => {
  it.each([
    ['a JSON message', { status: 503, body: { message: '服务维护中' } }, '服务维护中'],
    ['a JSON body without message', { status: 400, body: { error: 'bad' } }, 'HTTP 400'],
    ['a text body', { status: 502, raw: 'Bad Gateway' }, 'Request failed (HTTP 502)'],
  ])('an injected failure with %s is surfaced as the client says', async (_name, fault, text) => {
    const [client, me] = await signedIn(alice);
    service.failNext(`/api/guilds/user/${me}`, fault);
    await expect(client.getCommunitiesWithPermission(me)).rejects.toThrow(text);
    await expect(client.getCommunitiesWithPermission(me)).resolves.not.toHaveLength(0);
  });

  it("an injected delay holds only the given user's request until released", async () => {
    const [aliceClient, aliceId] = await signedIn(alice);
    const [bobClient, bobId] = await signedIn(bob);
    service.delayNext('/api/dm/list', { user: aliceId });
    let answered = false;
    const held = aliceClient.getDMs(aliceId).then((list) => ((answered = true), list));
    await expect(bobClient.getDMs(bobId)).resolves.toEqual(expect.any(Array));
    await expect.poll(() => service.held('/api/dm/list')).toBe(1);
    expect(answered).toBe(false);
    expect(service.release('/api/dm/list')).toBe(1);
    await expect(held).resolves.toEqual(expect.any(Array));
    expect(service.held()).toBe(0);
  });

  it('an expired session clears the token and calls back once', async () => {
    const client = new Client();
    const onUnauthorized = vi.fn();
    client.onUnauthorized(onUnauthorized);
    client.setToken('expired-token');
    await expect(client.getNotifications(alice.id)).rejects.toThrow('未登录或登录已过期');
    expect(client.token).toBeNull();
    await expect(client.getDMs(alice.id)).rejects.toThrow('未登录或登录已过期');
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onUnauthorized).toHaveBeenCalledTimes(1);
    expect(service.log.slice(-2).map((e) => e.auth)).toEqual(['invalid', null]);
    vi.restoreAllMocks();
  });
});
