// The demo data a stand-in starts with unless asked to start empty.
import { postMessage } from './routes-messages.mjs';

export const DEMO_ACCOUNTS = {
  alice: { id: 'al0001', username: 'alice', password: 'alice-pass', phone: '13800000001', email: 'alice@pelmar.test' },
  bob: { id: 'bo0002', username: 'bob', password: 'bob-pass', phone: '13800000002', email: 'bob@pelmar.test' },
  carol: { id: 'ca0003', username: 'carol', password: 'carol-pass', phone: '13800000003', email: 'carol@pelmar.test', twofa: true },
};

export function seedDemo(store) {
  const quiet = { channel() {}, users() {} };
  const alice = store.addUser(DEMO_ACCOUNTS.alice);
  const bob = store.addUser(DEMO_ACCOUNTS.bob);
  const carol = store.addUser(DEMO_ACCOUNTS.carol);

  const community = store.addCommunity({ name: '演示社区', owner_id: alice.id });
  community.members.get(alice.id).sort_order = 0;
  const lobby = store.addChannel(community.id, { name: '综合', description: '大家好' });
  const category = store.addCategory(community.id, '项目');
  store.addChannel(community.id, { name: '开发', category_id: category.id });
  store.addCommunityMember(community, bob.id);

  const helper = store.addBot(alice.id, { name: '小助手' });
  community.members.set(helper.bot_id, { user_id: helper.bot_id, role: 'bot', permission_level: 1, identity_group_id: null });
  lobby.members.add(helper.bot_id);
  store.staff.push({ bot_id: helper.bot_id, bot_name: helper.name, avatar_url: '', member_type: 'bot', online_status: 'online' });

  store.friendships.set('f00001', { id: 'f00001', a: alice.id, b: bob.id });
  const { conversation } = store.addConversation({ dm_type: 'dm', initiator_id: alice.id, participant_ids: [bob.id] });

  postMessage(store, quiet, lobby.id, { sender_id: alice.id, content: '欢迎来到演示社区！' });
  postMessage(store, quiet, conversation.id, { sender_id: bob.id, content: '你好，alice' });

  const request = { id: 'r00001', from: carol.id, to: alice.id, message: '加个好友吧', status: 'pending' };
  store.friendRequests.set(request.id, request);
  request.notificationId = store.notify(alice.id, {
    type: 'friend_request',
    data: { message: request.message, from_user_name: carol.username, from_user_avatar: '', request_id: request.id, from_user_id: carol.id },
  }).id;
}
