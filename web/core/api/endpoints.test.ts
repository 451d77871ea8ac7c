import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installNativeStandIn, removeNativeStandIn } from '../testing/nativeStandIn';
import type { ApiClient } from './client';

const BASE = 'https://svc.test';

interface Sent {
  method: string;
  path: string;
  body: unknown;
  contentType: string | undefined;
  url: string;
  init: RequestInit;
}

let sent: Sent[];
let answers: unknown[];

function json(status: number, value: unknown): Response {
  return new Response(JSON.stringify(value), { status, headers: { 'Content-Type': 'application/json' } });
}

// A client whose transport records each request and answers from `answers` in order ({} when empty).
async function loadClient(): Promise<ApiClient> {
  vi.resetModules();
  localStorage.setItem('pelmar-gateway', JSON.stringify({ apiUrl: BASE }));
  vi.doMock('../service/transport', () => ({
    apiFetch: async (url: string, init: RequestInit) => {
      const headers = (init.headers ?? {}) as Record<string, string>;
      sent.push({
        method: init.method ?? 'GET',
        path: url.slice(BASE.length),
        body: typeof init.body === 'string' ? JSON.parse(init.body) : undefined,
        contentType: headers['Content-Type'],
        url,
        init,
      });
      const next = answers.length > 0 ? answers.shift() : {};
      return next instanceof Response ? next : json(200, next);
    },
  }));
  const { ApiClient } = await import('./index');
  return new ApiClient();
}

let api: ApiClient;

beforeEach(async () => {
  sent = [];
  answers = [];
  api = await loadClient();
});

afterEach(() => {
  localStorage.clear();
  removeNativeStandIn();
  vi.doUnmock('../service/transport');
  vi.restoreAllMocks();
});

type Case = [string, (api: ApiClient) => Promise<unknown>, string, string, unknown?];

// name, call, method, path, body (undefined: no body)
const requests: Case[] = [
  ['register trims and upper-cases, drops an empty hash', (a) => a.register({ phone: ' 13800000000 ', password: 'pw', code: '1234', invite_code: ' ab12cd ', machine_hash: '' }),
    'POST', '/api/auth/register', { phone: '13800000000', password: 'pw', code: '1234', invite_code: 'AB12CD' }],
  ['checkPhone encodes', (a) => a.checkPhone('+86 138'), 'GET', '/api/auth/phone/check?phone=%2B86%20138'],
  ['validateInviteCode encodes', (a) => a.validateInviteCode('A&B'), 'GET', '/api/auth/invite/validate?code=A%26B'],
  ['login keeps the body, absent fields left out', (a) => a.login({ login_type: 'id', account: 'u1', password: 'p', machine_hash: undefined }),
    'POST', '/api/auth/login', { login_type: 'id', account: 'u1', password: 'p' }],
  ['verifyDevice', (a) => a.verifyDevice('ch', '123456', 'email'), 'POST', '/api/auth/verify-device', { challenge_token: 'ch', code: '123456', method: 'email' }],
  ['sendVerificationCode', (a) => a.sendVerificationCode('a@b.c', 'email'), 'POST', '/api/auth/verification/send', { target: 'a@b.c', verification_type: 'email' }],
  ['sendPasswordResetCode has no body', (a) => a.sendPasswordResetCode('u00001', 'phone'), 'POST', '/api/users/u00001/password/reset-code?method=phone'],
  ['changePassword by code', (a) => a.changePassword('u00001', '9999', 'newpw', true), 'PUT', '/api/users/u00001/password', { new_password: 'newpw', code: '9999' }],
  ['changePassword by old password', (a) => a.changePassword('u00001', 'old', 'newpw', false), 'PUT', '/api/users/u00001/password', { new_password: 'newpw', old_password: 'old' }],
  ['deleteSession', (a) => a.deleteSession('u00001', 's9'), 'DELETE', '/api/users/u00001/devices/s9'],
  ['registerDeviceSession', (a) => a.registerDeviceSession('u00001', { machine_hash: 'h', os: 'Linux', device_name: 'pc' }), 'POST', '/api/users/u00001/sessions', { machine_hash: 'h', os: 'Linux', device_name: 'pc' }],
  ['updateUserAvatar strips the service base', (a) => a.updateUserAvatar('u00001', `${BASE}/uploads/a.png`), 'PUT', '/api/users/u00001/avatar', { avatar: '/uploads/a.png' }],
  ['updateUserAvatar keeps a foreign URL', (a) => a.updateUserAvatar('u00001', 'https://cdn.test/a.png'), 'PUT', '/api/users/u00001/avatar', { avatar: 'https://cdn.test/a.png' }],
  ['heartbeat defaults to online', (a) => a.heartbeat('u00001'), 'POST', '/api/online-status/heartbeat', { user_id: 'u00001', status: 'online' }],
  ['batchGetOnlineStatus defaults the bots', (a) => a.batchGetOnlineStatus(['u1']), 'POST', '/api/online-status/batch', { user_ids: ['u1'], bot_ids: [] }],
  ['syncBotStatus', (a) => a.syncBotStatus('h', 'u1', ['123456789']), 'POST', '/api/bot/sync', { machine_hash: 'h', uid: 'u1', bot_ids: ['123456789'] }],
  ['searchUsers encodes', (a) => a.searchUsers('李 a'), 'GET', '/api/users/search?q=%E6%9D%8E%20a'],
  ['createCommunity trims, no avatar key', (a) => a.createCommunity(' 社区 ', undefined, 'u1'), 'POST', '/api/communities', { name: '社区', owner_id: 'u1' }],
  ['reorderCommunities numbers from 0', (a) => a.reorderCommunities(['c2', 'c1']), 'PUT', '/api/communities/reorder', { items: [{ id: 'c2', sort_order: 0 }, { id: 'c1', sort_order: 1 }] }],
  ['leaveCommunity', (a) => a.leaveCommunity('c1', 'u1'), 'DELETE', '/api/communities/c1/members/u1'],
  ['inviteMember trims', (a) => a.inviteMember('c1', ' bob '), 'POST', '/api/communities/c1/invite', { username: 'bob' }],
  ['addBotToCommunity without channels', (a) => a.addBotToCommunity('c1', '123456789', []), 'POST', '/api/communities/c1/bots', { bot_id: '123456789' }],
  ['addBotToCommunity with channels', (a) => a.addBotToCommunity('c1', '123456789', ['ch1']), 'POST', '/api/communities/c1/bots', { bot_id: '123456789', channel_ids: ['ch1'] }],
  ['updateMemberPermission', (a) => a.updateMemberPermission('c1', 'u2', 4), 'PUT', '/api/communities/c1/members/u2/permission', { permission_level: 4 }],
  ['updateMemberIdentityGroup', (a) => a.updateMemberIdentityGroup('c1', 'u2', 7), 'PUT', '/api/communities/c1/members/u2/identity-group', { identity_group_id: 7 }],
  ['reorderIdentityGroups', (a) => a.reorderIdentityGroups('c1', [3, 1]), 'PUT', '/api/communities/c1/identity-groups/reorder', { group_ids: [3, 1] }],
  ['createCategory', (a) => a.createCategory('c1', '分类'), 'POST', '/api/categories', { community_id: 'c1', name: '分类' }],
  ['createChannel without a category', (a) => a.createChannel('c1', ' 闲聊 ', 'group'), 'POST', '/api/channels', { name: '闲聊', community_id: 'c1', type: 'group' }],
  ['createChannel in a category', (a) => a.createChannel('c1', 'x', 'group', 'cat1'), 'POST', '/api/channels', { name: 'x', community_id: 'c1', type: 'group', category_id: 'cat1' }],
  ['updateChannel to no category', (a) => a.updateChannel('ch1', { category_id: '' }), 'PUT', '/api/channels/ch1', { category_id: '' }],
  ['addChannelMembers always empty roles', (a) => a.addChannelMembers('ch1', { user_ids: ['u2'], bot_ids: ['123456789'], role_ids: ['r'] }), 'POST', '/api/channels/ch1/members', { user_ids: ['u2'], bot_ids: ['123456789'], role_ids: [] }],
  ['checkChannelMembers form-encodes users only', (a) => a.checkChannelMembers('ch1', { user_ids: ['a', 'b'], bot_ids: [] }), 'GET', '/api/channels/ch1/members/check?user_ids=a%2Cb'],
  ['checkChannelMembers with nothing', (a) => a.checkChannelMembers('ch1', {}), 'GET', '/api/channels/ch1/members/check'],
  ['syncMessages in order, absent left out', (a) => a.syncMessages({ channel_id: 'ch1', limit: 50 }), 'GET', '/api/messages/sync?channel_id=ch1&limit=50'],
  ['syncMessages with before', (a) => a.syncMessages({ channel_id: 'ch1', limit: 20, before: '2026-01-02T03:04:05.000Z' }), 'GET', '/api/messages/sync?channel_id=ch1&limit=20&before=2026-01-02T03%3A04%3A05.000Z'],
  ['sendMessage defaults', (a) => a.sendMessage({ channelId: 'ch1', id: 'm1', content: 'hi', senderId: 'u1', senderName: 'Al' }),
    'POST', '/api/channels/ch1/messages', { id: 'm1', content: 'hi', sender_id: 'u1', sender_name: 'Al', sender_type: 'user', mentioned_ids: [], mentions: null }],
  ['sendMessage maps mentions', (a) => a.sendMessage({ channelId: 'ch1', id: 'm1', content: '@B hi', senderId: 'u1', senderName: 'Al', senderType: 'user', quotedId: 'm0', mentionedIds: ['123456789'], mentions: [{ userId: '123456789', name: 'B', offset: 0, length: 2 }] }),
    'POST', '/api/channels/ch1/messages', { id: 'm1', content: '@B hi', sender_id: 'u1', sender_name: 'Al', sender_type: 'user', quoted_id: 'm0', mentioned_ids: ['123456789'], mentions: [{ user_id: '123456789', name: 'B', offset: 0, length: 2 }] }],
  ['togglePinMessage is a PUT without body', (a) => a.togglePinMessage('ch1', 'm1'), 'PUT', '/api/channels/ch1/messages/m1/pin'],
  ['updateChannelReadStatus', (a) => a.updateChannelReadStatus('ch1', 'm9'), 'PUT', '/api/channels/ch1/read-status', { last_read_msg_id: 'm9' }],
  ['getChannelUnreadBatch joins ids', (a) => a.getChannelUnreadBatch(['a', 'b']), 'GET', '/api/channels/unread-batch?channel_ids=a,b'],
  ['updateReadStatus', (a) => a.updateReadStatus('d99', 'm9'), 'PUT', '/api/dm/d99/read-status', { last_read_msg_id: 'm9' }],
  ['createDM without a name', (a) => a.createDM('u1', ['123456789']), 'POST', '/api/dm', { initiator_id: 'u1', participant_ids: ['123456789'], dm_type: 'dm' }],
  ['createGroup with a name', (a) => a.createGroup('u1', ['u2', 'u3'], 'G'), 'POST', '/api/dm', { initiator_id: 'u1', participant_ids: ['u2', 'u3'], dm_type: 'group', name: 'G' }],
  ['sendFriendDM', (a) => a.sendFriendDM('u2'), 'POST', '/api/friends/dm', { friend_id: 'u2' }],
  ['leaveGroup', (a) => a.leaveGroup('g95'), 'DELETE', '/api/groups/g95/leave'],
  ['deleteFriend by friendship', (a) => a.deleteFriend('u1', 'f7'), 'DELETE', '/api/friends/u1/f7'],
  ['deleteFriend by token', (a) => a.deleteFriend('u2'), 'DELETE', '/api/friends/by_token/u2'],
  ['blockUser', (a) => a.blockUser('u1', 'u2'), 'POST', '/api/blocked-users', { user_id: 'u1', blocked_user_id: 'u2' }],
  ['unblockUser', (a) => a.unblockUser('u1', 'u2'), 'DELETE', '/api/blocked-users/u2?user_id=u1'],
  ['sendFriendRequest', (a) => a.sendFriendRequest('u2', '你好'), 'POST', '/api/friend-requests', { to_user_id: 'u2', message: '你好' }],
  ['cancelFriendRequest', (a) => a.cancelFriendRequest('r1', 'u1'), 'DELETE', '/api/friend-requests/r1?from_uid=u1'],
  ['acceptFriendRequest puts own id first in the path', (a) => a.acceptFriendRequest('r1', 'u1'), 'PUT', '/api/friends/u1/r1/accept'],
  ['rejectFriendRequest', (a) => a.rejectFriendRequest('r1', 'u1'), 'PUT', '/api/friend-requests/reject', { request_id: 'r1', uid: 'u1' }],
  ['deleteNotification', (a) => a.deleteNotification('u1', 'n1'), 'DELETE', '/api/notifications/u1/n1'],
  ['getBots with an encoded hash', (a) => a.getBots('u1', 'h/1 2'), 'GET', '/api/user/bots?uid=u1&machine_hash=h%2F1%202'],
  ['getBots without a hash', (a) => a.getBots('u1'), 'GET', '/api/user/bots?uid=u1'],
  ['createBot trims and reduces the avatar to its path', (a) => a.createBot({ user_id: 'u1', name: ' Bo ', avatar_url: 'https://svc.test/avatars/3.png', soul: ' kind ', machine_hash: 'h' }),
    'POST', '/api/user/bots', { user_id: 'u1', name: 'Bo', avatar_url: '/avatars/3.png', soul: 'kind', machine_hash: 'h' }],
  ['updateBot', (a) => a.updateBot('123456789', { avatar_url: 'http://x.test/a/b.png' }), 'PUT', '/api/user/bots/123456789', { avatar_url: '/a/b.png' }],
  ['resetBotToken', (a) => a.resetBotToken('123456789'), 'PUT', '/api/user/bots/123456789/token'],
  ['bindOpenClawAgent prefixes a bare id and defaults the hash', (a) => a.bindOpenClawAgent({ agent_id: 'writer', bot_id: '123456789', uid: 'u1' }),
    'POST', '/api/openclaw-agents/bind', { agent_id: 'openclaw/writer', bot_id: '123456789', uid: 'u1', machine_hash: '' }],
  ['bindOpenClawAgent keeps a prefixed id', (a) => a.bindOpenClawAgent({ agent_id: 'openclaw/writer', bot_id: '1', uid: 'u1', machine_hash: 'h', device_name: 'pc' }),
    'POST', '/api/openclaw-agents/bind', { agent_id: 'openclaw/writer', bot_id: '1', uid: 'u1', machine_hash: 'h', device_name: 'pc' }],
  ['getBotAgentBinding with a hash', (a) => a.getBotAgentBinding('123456789', 'a+b'), 'GET', '/api/openclaw-agents/bot/123456789?machine_hash=a%2Bb'],
  ['getBatchBotBindings without a hash', (a) => a.getBatchBotBindings(['1', '2']), 'POST', '/api/openclaw-agents/bots/bindings', { bot_ids: ['1', '2'] }],
  ['getBotTemplates with a category', (a) => a.getBotTemplates('客服 & 售后'), 'GET', '/api/bot-templates?category=%E5%AE%A2%E6%9C%8D%20%26%20%E5%94%AE%E5%90%8E'],
  ['getKnowledgeDocs encodes', (a) => a.getKnowledgeDocs('a b'), 'GET', '/api/pelmar/knowledge?category=a%20b'],
  ['getMpAccounts encodes', (a) => a.getMpAccounts('u 1'), 'GET', '/api/mp/accounts?uid=u%201'],
  ['createMpAccount trims', (a) => a.createMpAccount({ uid: 'u1', name: ' MP ', appid: ' wx1 ', app_secret: ' s ', token: '', encoding_aes_key: ' ', bot_id: '123456789' }),
    'POST', '/api/mp/accounts', { uid: 'u1', name: 'MP', appid: 'wx1', app_secret: 's', token: '', encoding_aes_key: '', bot_id: '123456789' }],
  ['getSecurityStatus', (a) => a.getSecurityStatus('u00001'), 'GET', '/api/users/u00001/security-status'],
  ['getUserContact', (a) => a.getUserContact('u00001'), 'GET', '/api/users/u00001/contact'],
  ['bindPhone', (a) => a.bindPhone('u00001', '13800000000', '1234'), 'PUT', '/api/users/u00001/phone', { phone: '13800000000', code: '1234' }],
  ['bindEmail', (a) => a.bindEmail('u00001', 'a@b.c', '1234'), 'PUT', '/api/users/u00001/email', { email: 'a@b.c', code: '1234' }],
  ['getLoginSessions', (a) => a.getLoginSessions('u00001'), 'GET', '/api/users/u00001/devices'],
  ['getSecurityLogs', (a) => a.getSecurityLogs('u00001'), 'GET', '/api/users/u00001/security-logs'],
  ['deleteAccount', (a) => a.deleteAccount('u00001'), 'DELETE', '/api/users/u00001/account'],
  ['getUserXP', (a) => a.getUserXP('u00001'), 'GET', '/api/users/u00001/xp'],
  ['updateUserProfile', (a) => a.updateUserProfile('u00001', { username: 'n', status: 's', bio: 'b' }), 'PUT', '/api/users/u00001/profile', { username: 'n', status: 's', bio: 'b' }],
  ['botOffline', (a) => a.botOffline('h', 'u1'), 'POST', '/api/bot/offline', { machine_hash: 'h', uid: 'u1' }],
  ['updateCommunity trims, keeps the avatar', (a) => a.updateCommunity('c1', { name: ' N ', avatar: '/a.png' }), 'PUT', '/api/communities/c1', { name: 'N', avatar: '/a.png' }],
  ['updateCommunity sends the description', (a) => a.updateCommunity('c1', { name: 'N', description: '介绍' }), 'PUT', '/api/communities/c1', { name: 'N', description: '介绍' }],
  ['deleteCommunity', (a) => a.deleteCommunity('c1'), 'DELETE', '/api/communities/c1'],
  ['getMembers', (a) => a.getMembers('c1'), 'GET', '/api/communities/c1/members'],
  ['removeMember', (a) => a.removeMember('c1', 'u2'), 'DELETE', '/api/communities/c1/members/u2'],
  ['createIdentityGroup', (a) => a.createIdentityGroup('c1', { name: 'g', color: '#fff' }), 'POST', '/api/communities/c1/identity-groups', { name: 'g', color: '#fff' }],
  ['updateIdentityGroup', (a) => a.updateIdentityGroup('c1', 3, { name: 'g', color: '#000' }), 'PUT', '/api/communities/c1/identity-groups/3', { name: 'g', color: '#000' }],
  ['deleteIdentityGroup', (a) => a.deleteIdentityGroup('c1', 3), 'DELETE', '/api/communities/c1/identity-groups/3'],
  ['updateCategory', (a) => a.updateCategory('k1', { name: 'K' }), 'PUT', '/api/categories/k1', { name: 'K' }],
  ['deleteCategory', (a) => a.deleteCategory('k1'), 'DELETE', '/api/categories/k1'],
  ['updateChannel with name and description', (a) => a.updateChannel('ch1', { name: 'n', description: 'd' }), 'PUT', '/api/channels/ch1', { name: 'n', description: 'd' }],
  ['updateChannel bot rule', (a) => a.updateChannel('ch1', { allow_bot_at_members: false }), 'PUT', '/api/channels/ch1', { allow_bot_at_members: false }],
  ['deleteChannel', (a) => a.deleteChannel('ch1'), 'DELETE', '/api/channels/ch1'],
  ['removeChannelMember', (a) => a.removeChannelMember('ch1', 'u2'), 'DELETE', '/api/channels/ch1/members/u2'],
  ['deleteMessage', (a) => a.deleteMessage('ch1', 'm1'), 'DELETE', '/api/channels/ch1/messages/m1'],
  ['clearChannelMessages', (a) => a.clearChannelMessages('ch1'), 'DELETE', '/api/channels/ch1/messages'],
  ['getDMs', (a) => a.getDMs('u1'), 'GET', '/api/dm/list?user_id=u1'],
  ['getGroups', (a) => a.getGroups('u1'), 'GET', '/api/groups?user_id=u1'],
  ['renameGroup', (a) => a.renameGroup('g95', '新名'), 'PUT', '/api/groups/g95', { name: '新名' }],
  ['dissolveGroup', (a) => a.dissolveGroup('g95'), 'DELETE', '/api/groups/g95/dissolve'],
  ['getDmChannelMembers', (a) => a.getDmChannelMembers('d99'), 'GET', '/api/dm/d99/members'],
  ['getFriends', (a) => a.getFriends('u1'), 'GET', '/api/users/u1/friends'],
  ['getBlockedUsers', (a) => a.getBlockedUsers('u1'), 'GET', '/api/blocked-users/u1'],
  ['getNotifications', (a) => a.getNotifications('u1'), 'GET', '/api/notifications/u1'],
  ['clearAllNotifications', (a) => a.clearAllNotifications('u1'), 'DELETE', '/api/notifications/u1'],
  ['deleteBot', (a) => a.deleteBot('123456789'), 'DELETE', '/api/user/bots/123456789'],
  ['getBotAgentBinding without a hash', (a) => a.getBotAgentBinding('123456789'), 'GET', '/api/openclaw-agents/bot/123456789'],
  ['getBatchBotBindings with a hash', (a) => a.getBatchBotBindings(['1'], 'h'), 'POST', '/api/openclaw-agents/bots/bindings', { bot_ids: ['1'], machine_hash: 'h' }],
  ['getTeamAvatars', (a) => a.getTeamAvatars(), 'GET', '/api/upload/team_avatars'],
  ['getBotTemplates without a category', (a) => a.getBotTemplates(), 'GET', '/api/bot-templates'],
  ['getBotTemplateCategories', (a) => a.getBotTemplateCategories(), 'GET', '/api/bot-templates/categories'],
  ['getKnowledgeCategories', (a) => a.getKnowledgeCategories(), 'GET', '/api/pelmar/knowledge/categories'],
  ['deleteMpAccount encodes the slug', (a) => a.deleteMpAccount('a/b'), 'DELETE', '/api/mp/accounts/a%2Fb'],
];

describe('requests', () => {
  it.each(requests)('%s', async (_name, call, method, path, body) => {
    await call(api);
    expect(sent).toHaveLength(1);
    expect(sent[0].method).toBe(method);
    expect(sent[0].path).toBe(path);
    expect(sent[0].body).toEqual(body);
  });

  it.each([
    ['an eleven-digit number beginning with 1', '13800138000', 'phone'],
    ['ten digits', '1380013800', 'id'],
    ['an address with @', 'a@b.cn', 'email'],
    ['eleven digits not beginning with 1', '23800138000', 'id'],
  ])('login of %s sends login_type %s', async (_name, account, type) => {
    await api.login({ account, password: 'p' });
    expect(sent[0].body).toEqual({ login_type: type, account, password: 'p' });
  });

  it('getChannelUnreadBatch of no ids sends nothing', async () => {
    await expect(api.getChannelUnreadBatch([])).resolves.toEqual({});
    expect(sent).toHaveLength(0);
  });

  it('getCommunitiesWithPermission asks the rows first, then the communities; no user, no rows', async () => {
    answers = [[], []];
    await api.getCommunitiesWithPermission('u1');
    await api.getCommunitiesWithPermission();
    expect(sent.map((s) => s.path)).toEqual(['/api/guilds/user/u1', '/api/communities', '/api/communities']);
  });
});

describe('answers', () => {
  it('getCommunitiesWithPermission merges rows, owner and member defaults, keeps 0 and ""', async () => {
    answers = [
      [{ id: 'c3', role: 'admin', permission_level: 0 }, { id: 'c4', role: '', permission_level: 4 }],
      [
        { id: 'c1', name: 'mine', owner_id: 'u1', avatar: 'a.png' },
        { id: 'c2', name: 'theirs', owner_id: 'u9' },
        { id: 'c3', name: 'row', owner_id: 'u9' },
        { id: 'c4', name: 'empty role', owner_id: 'u1' },
      ],
    ];
    const list = await api.getCommunitiesWithPermission('u1');
    expect(list.map((c) => [c.id, c.role, c.permission_level])).toEqual([
      ['c1', 'owner', 5],
      ['c2', 'member', 2],
      ['c3', 'admin', 0],
      ['c4', '', 4],
    ]);
    expect(list[0].avatar).toBe('a.png');
  });

  it('getCommunitiesWithPermission fails when the rows fail, without asking for communities', async () => {
    answers = [json(500, { message: 'boom' })];
    await expect(api.getCommunitiesWithPermission('u1')).rejects.toThrow('boom');
    expect(sent).toHaveLength(1);
  });

  it.each([
    ['a list', [{ id: 'k1', name: 'A' }], [{ id: 'k1', name: 'A' }], false],
    ['data', { data: [{ id: 'k2', name: 'B' }] }, [{ id: 'k2', name: 'B' }], false],
    ['data.categories', { data: { categories: [{ id: 'k3', name: 'C' }] } }, [{ id: 'k3', name: 'C' }], false],
    ['items', { items: [{ id: 'k4' }] }, [], true],
  ])('getCategories given %s', async (_name, answer, expected, warns) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    answers = [answer];
    await expect(api.getCategories('c1')).resolves.toEqual(expected);
    if (warns) expect(warn).toHaveBeenCalledWith('[getCategories] Unexpected response format:', JSON.stringify(answer).slice(0, 200));
    else expect(warn).not.toHaveBeenCalled();
  });

  it.each([
    ['no names, three members', { id: 'd99a', member_count: 3 }, { friendId: 'd99a', friendName: '群聊(3人)', member_count: 3, unreadCount: 0 }],
    ['no names, no count', { id: 'd99b' }, { friendName: '未命名', member_count: 2 }],
    ['no names, two members', { id: 'd99c', member_count: 2, name: '' }, { friendName: '未命名' }],
    ['display name and peer', { id: 'd99d', display_name: 'Bo', name: 'x', peer_id: '123456789', display_avatar: '/a.png', unread_count: 4, last_message: 'hi', last_message_at: '2026-01-01T00:00:00Z', creator_id: 'u1' },
      { friendId: '123456789', friendName: 'Bo', avatar: '/a.png', unreadCount: 4, lastMessage: 'hi', lastMessageAt: Date.parse('2026-01-01T00:00:00Z'), creator_id: 'u1' }],
    ['friendId fallback and name', { id: 'd99e', friendId: 'u2', name: 'Al' }, { friendId: 'u2', friendName: 'Al' }],
  ])('getDMs maps a row with %s', async (_name, row, expected) => {
    answers = [{ data: [row] }];
    const [conversation] = await api.getDMs('u1');
    expect(conversation).toMatchObject({ id: row.id, ...expected });
    if (!('last_message_at' in row)) expect(conversation.lastMessageAt).toBeUndefined();
  });

  it('getGroups names a group by its size and uses its own id as friendId', async () => {
    answers = [[{ id: 'g95', member_count: 4, avatar: '/g.png' }, { id: 'g95b', name: 'Team' }]];
    const groups = await api.getGroups('u1');
    expect(groups[0]).toMatchObject({ id: 'g95', friendId: 'g95', friendName: '群聊(4人)', avatar: '/g.png', member_count: 4 });
    expect(groups[1]).toMatchObject({ friendName: 'Team', member_count: 2 });
  });

  it('getChannelUnreadBatch turns counts that are not numbers into 0', async () => {
    answers = [{ data: { a: 3, b: 'x', c: '5', d: null } }];
    await expect(api.getChannelUnreadBatch(['a', 'b', 'c', 'd'])).resolves.toEqual({ a: 3, b: 0, c: 5, d: 0 });
  });

  it('syncMessages maps mentions and passes has_more', async () => {
    answers = [{ messages: [{ id: 'm1', content: '@B', senderId: 'u1', mentions: [{ user_id: 'b1', name: 'B', offset: 0, length: 2 }] }, { id: 'm2', content: 'x' }], has_more: true }];
    const answer = await api.syncMessages({ channel_id: 'ch1' });
    expect(answer.has_more).toBe(true);
    expect(answer.messages[0]).toEqual({ id: 'm1', content: '@B', senderId: 'u1', mentions: [{ userId: 'b1', name: 'B', offset: 0, length: 2 }] });
    expect(answer.messages[1]).toEqual({ id: 'm2', content: 'x' });
  });

  it.each([
    ['a list', [{ id: 'f1' }]],
    ['data', { data: [{ id: 'f1' }] }],
    ['friends', { friends: [{ id: 'f1' }] }],
  ])('getFriends reads %s', async (_name, answer) => {
    answers = [answer];
    await expect(api.getFriends('u1')).resolves.toEqual([{ id: 'f1' }]);
  });

  it.each([
    ['members under data', { data: { members: [{ user_id: 'u1' }] } }],
    ['a list under data', { data: [{ user_id: 'u1' }] }],
    ['a bare list', [{ user_id: 'u1' }]],
  ])('getDmChannelMembers reads %s', async (_name, answer) => {
    answers = [answer];
    await expect(api.getDmChannelMembers('d99')).resolves.toEqual([{ user_id: 'u1' }]);
  });

  it.each([
    ['getFriends', (a: ApiClient) => a.getFriends('u1')],
    ['getMembers', (a: ApiClient) => a.getMembers('c1')],
    ['getChannelMembers', (a: ApiClient) => a.getChannelMembers('ch1')],
    ['getIdentityGroups', (a: ApiClient) => a.getIdentityGroups('c1')],
    ['getChannels', (a: ApiClient) => a.getChannels('c1')],
    ['getMpAccounts', (a: ApiClient) => a.getMpAccounts('u1')],
    ['getBotTemplateCategories', (a: ApiClient) => a.getBotTemplateCategories()],
    ['getKnowledgeCategories', (a: ApiClient) => a.getKnowledgeCategories()],
    ['getNotifications', (a: ApiClient) => a.getNotifications('u1')],
  ])('%s answers an empty list when the answer holds none', async (_name, call) => {
    answers = [{ unexpected: true }];
    await expect(call(api)).resolves.toEqual([]);
  });

  it('getAllBots joins the bots of every device in device order', async () => {
    answers = [{ devices: [{ device_id: 'h1', bots: [{ bot_id: '1' }, { bot_id: '2' }] }, { device_id: 'h2' }, { device_id: 'h3', bots: [{ bot_id: '3' }] }] }];
    await expect(api.getAllBots('u1')).resolves.toEqual([{ bot_id: '1' }, { bot_id: '2' }, { bot_id: '3' }]);
    expect(sent[0].path).toBe('/api/user/bots?uid=u1');
  });

  it('data-or-answer methods take data when present and the answer otherwise', async () => {
    answers = [{ data: { id: 'd1' } }, { id: 'd2' }, { data: { dm_id: 'd3' } }];
    await expect(api.createDM('u1', ['u2'])).resolves.toEqual({ id: 'd1' });
    await expect(api.createDM('u1', ['u2'])).resolves.toEqual({ id: 'd2' });
    await expect(api.sendFriendDM('u2')).resolves.toEqual({ dm_id: 'd3' });
  });

  it('batchGetOnlineStatus answers data, else an empty map', async () => {
    answers = [{ data: { u1: 'online' } }, { u1: 'online' }];
    await expect(api.batchGetOnlineStatus(['u1'])).resolves.toEqual({ u1: 'online' });
    await expect(api.batchGetOnlineStatus(['u1'])).resolves.toEqual({});
  });

  it('an error answer fails with the service message, as the request core does', async () => {
    answers = [json(409, { message: 'Friend request already exists' }), json(404, { error: 'x' })];
    await expect(api.sendFriendRequest('u2', '')).rejects.toThrow('Friend request already exists');
    await expect(api.deleteBot('1')).rejects.toThrow('HTTP 404');
  });
});

describe('native command wrappers', () => {
  it('updateOpenClawAgentFile strips the service prefix and answers ok', async () => {
    const native = installNativeStandIn({ write_openclaw_agent_file: () => 'ok' });
    await expect(api.updateOpenClawAgentFile('openclaw/writer', 'identity', '# Me', 'u1')).resolves.toEqual({ ok: true });
    await api.updateOpenClawAgentFile('plain', 'soul', 's', 'u1');
    expect(native.callsOf('write_openclaw_agent_file')).toEqual([
      { agentId: 'writer', fileType: 'identity', content: '# Me', account: 'u1' },
      { agentId: 'plain', fileType: 'soul', content: 's', account: 'u1' },
    ]);
    expect(sent).toHaveLength(0);
  });

  it('the WeCom wrappers forward arguments and answers, and fail with the command text', async () => {
    const accounts = [{ accountId: 'a1', name: 'A', botId: 'b', secret: 's' }];
    const status = { payload: { channelAccounts: { wecom: [{ accountId: 'a1', running: true }] }, channelOrder: ['wecom'] } };
    const native = installNativeStandIn({
      get_wecom_accounts: () => accounts,
      save_wecom_accounts: () => 'ok',
      get_wecom_status: () => status,
    });
    await expect(api.getWecomAccounts()).resolves.toEqual(accounts);
    await expect(api.saveWecomAccounts(accounts)).resolves.toBe('ok');
    await expect(api.getWecomStatus()).resolves.toEqual(status);
    expect(native.callsOf('save_wecom_accounts')).toEqual([{ accounts }]);

    native.handlers.save_wecom_accounts = () => {
      throw '账号 ID 重复：a1';
    };
    native.handlers.get_wecom_status = () => {
      throw 'Gateway not connected';
    };
    await expect(api.saveWecomAccounts(accounts)).rejects.toBe('账号 ID 重复：a1');
    await expect(api.getWecomStatus()).rejects.toBe('Gateway not connected');
    expect(sent).toHaveLength(0);
  });
});

describe('files', () => {
  const headersOf = (i: number) => sent[i].init.headers as Record<string, string>;

  it('uploadFile posts the file under its name as a multipart form with the token', async () => {
    api.setToken('tok-1');
    answers = [{ files: [{ url: '/uploads/files/u1.pdf' }] }];
    const file = new File(['%PDF'], 'plan.pdf', { type: 'application/pdf' });
    await expect(api.uploadFile(file)).resolves.toEqual({ files: [{ url: '/uploads/files/u1.pdf' }] });
    expect(sent).toHaveLength(1);
    expect(sent[0]).toMatchObject({ method: 'POST', url: `${BASE}/api/upload/file`, contentType: undefined });
    expect(headersOf(0)).toEqual({ Authorization: 'Bearer tok-1' });
    const form = sent[0].init.body as FormData;
    expect(form).toBeInstanceOf(FormData);
    expect([...form.keys()]).toEqual(['file']);
    expect((form.get('file') as File).name).toBe('plan.pdf');
  });

  it('exportChannelHistory gets the history as text with the token', async () => {
    api.setToken('tok-1');
    answers = [new Response('line one\n{not json', { status: 200 })];
    await expect(api.exportChannelHistory('ch-9')).resolves.toBe('line one\n{not json');
    expect(sent[0]).toMatchObject({ method: 'GET', url: `${BASE}/api/channels/ch-9/export`, contentType: undefined });
    expect(headersOf(0)).toEqual({ Authorization: 'Bearer tok-1' });
  });

  it('downloadFile gets a link of any host as it is, without the token', async () => {
    api.setToken('tok-1');
    answers = [new Response('data', { status: 200 })];
    const blob = await api.downloadFile('https://files.test/a.pdf');
    expect(await blob.text()).toBe('data');
    expect(sent[0]).toMatchObject({ method: 'GET', url: 'https://files.test/a.pdf' });
    expect(headersOf(0)).toEqual({});
  });

  it('a 401 to a download leaves the token alone', async () => {
    api.setToken('tok-1');
    answers = [new Response('no', { status: 401 })];
    await expect(api.downloadFile('https://files.test/a.pdf')).rejects.toThrow('Request failed (HTTP 401)');
    expect(api.token).toBe('tok-1');
  });

  it.each([
    ['a text body', new Response('forbidden', { status: 403 }), 'Request failed (HTTP 403)', 403, 'forbidden'],
    ['an empty body', new Response('', { status: 500 }), 'Request failed (HTTP 500)', 500, ''],
    ['a JSON reason', json(413, { message: 'quota exceeded' }), 'quota exceeded', 413, '{"message":"quota exceeded"}'],
  ])('an error answer with %s fails with its status and body', async (_name, answer, message, status, body) => {
    answers = [answer];
    const { serviceFailureOf } = await import('./index');
    const failure = await api.exportChannelHistory('ch-9').catch((e: unknown) => e);
    expect(failure).toEqual(new Error(message));
    expect(serviceFailureOf(failure)).toEqual({ status, body });
  });

  it.each([
    ['an empty 204', () => new Response(null, { status: 204 }), null],
    ['an empty 200', () => new Response('', { status: 200 }), null],
    ['a record without the flag', () => json(200, {}), null],
    ['the flag', () => json(200, { twofa_bound: false }), { twofa_bound: false }],
  ])('getSecurityStatus given %s', async (_name, answer, status) => {
    answers = [answer()];
    await expect(api.getSecurityStatus('u00001')).resolves.toEqual(status);
  });
});
