// The realtime socket of the chat service stand-in at /ws: device registration, keep-alive,
// chat frames in both directions, membership and conversation events, official-account frames.
import { WebSocketServer } from 'ws';
import { postMessage } from './routes-messages.mjs';

export class Realtime {
  constructor(store) {
    this.store = store;
    this.wss = new WebSocketServer({ noServer: true });
    this.sockets = new Set(); // {ws, userId, machineHash}
    this.frames = []; // every frame received: {t, user_id, machine_hash, frame}
    this.sent = []; // every frame sent: {t, user_id, frame}
    this.losing = []; // tests of frames to lose with their socket (loseNext)
    this.lost = []; // the frames lost so: {t, user_id, machine_hash, frame}
    this.waiters = [];
    this.wss.on('connection', (ws) => this.attach(ws));
  }

  handleUpgrade(req, socket, head) {
    this.wss.handleUpgrade(req, socket, head, (ws) => this.wss.emit('connection', ws, req));
  }

  attach(ws) {
    const client = { ws, userId: null, machineHash: null };
    this.sockets.add(client);
    ws.on('message', (data) => this.receive(client, data));
    ws.on('close', () => this.sockets.delete(client));
    ws.on('error', () => this.sockets.delete(client));
  }

  receive(client, data) {
    let frame;
    try {
      frame = JSON.parse(String(data));
    } catch {
      this.send(client, { type: 'error', message: 'frame is not JSON' });
      return;
    }
    const entry = { t: Date.now(), user_id: client.userId, machine_hash: client.machineHash, frame };
    const losing = this.losing.findIndex((test) => test(frame));
    if (losing >= 0) {
      this.losing.splice(losing, 1);
      this.lost.push(entry);
      client.ws.terminate();
      return;
    }
    this.frames.push(entry);
    try {
      this.dispatch(client, frame);
    } finally {
      this.waiters = this.waiters.filter((w) => !(w.test(entry) && (w.resolve(entry), true)));
    }
  }

  dispatch(client, frame) {
    switch (frame?.type) {
      case 'register':
        client.userId = frame.user_id ?? null;
        client.machineHash = frame.machine_hash ?? null;
        this.send(client, { type: 'ack', for: 'register' });
        return;
      case 'ping':
        return;
      case 'sync_message':
        this.syncMessage(client, frame);
        return;
      case 'mp_reply':
        this.store.mpReplies.push({ mp_msg_id: frame.mp_msg_id, content: frame.content, error: frame.error });
        return;
      default:
        return;
    }
  }

  // A message posted in a bot's (or the user's own) name by a signed-in client.
  syncMessage(client, frame) {
    const { store } = this;
    const reject = (message) => this.send(client, { type: 'error', message, message_id: frame.message_id });
    if (!client.userId) return reject('register first');
    if (!frame.channel_id || typeof frame.content !== 'string' || frame.content === '') return reject('channel_id and content are required');
    if (!store.channels.has(frame.channel_id) && !store.conversations.has(frame.channel_id)) return reject('unknown channel');
    const asBot = frame.sender_type === 'bot';
    const senderId = asBot ? frame.bot_id ?? frame.sender_id : frame.sender_id;
    if (asBot ? store.bots.get(senderId)?.owner_id !== client.userId : senderId !== client.userId) return reject('sender not allowed');
    postMessage(store, this, frame.channel_id, {
      id: frame.message_id,
      sender_id: senderId,
      sender_name: frame.sender_name,
      sender_avatar: frame.sender_avatar,
      sender_type: asBot ? 'bot' : 'user',
      content: frame.content,
      mentioned_ids: frame.mentioned_ids,
      mentions: frame.mentions,
      timestamp: typeof frame.timestamp === 'number' ? frame.timestamp : undefined,
    });
  }

  send(client, frame) {
    if (client.ws.readyState !== client.ws.OPEN) return;
    client.ws.send(JSON.stringify(frame));
    this.sent.push({ t: Date.now(), user_id: client.userId, frame });
  }

  // Sends a frame to every registered socket of these users.
  users(userIds, frame) {
    const ids = new Set(userIds);
    for (const client of this.sockets) if (client.userId && ids.has(client.userId)) this.send(client, frame);
  }

  // Sends a frame to everyone in a channel or conversation, and to the owners of its bots (their
  // devices run the bots' agents).
  channel(channelId, frame) {
    const ids = new Set();
    for (const id of this.store.membersOf(channelId)) {
      const bot = this.store.bots.get(id);
      ids.add(bot ? bot.owner_id : id);
    }
    this.users(ids, frame);
  }

  broadcast(frame) {
    for (const client of this.sockets) this.send(client, frame);
  }

  // The first received frame matching the test, past or future.
  waitForFrame(test, timeoutMs = 5000) {
    const found = this.frames.find(test);
    if (found) return Promise.resolve(found);
    return new Promise((resolve, reject) => {
      const waiter = { test, resolve: (entry) => (clearTimeout(timer), resolve(entry)) };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error('no matching realtime frame arrived in time'));
      }, timeoutMs);
      this.waiters.push(waiter);
    });
  }

  registered(userId) {
    return [...this.sockets].filter((c) => c.userId === userId).length;
  }

  // The next received frame that passes `test` is lost with its socket, as when the connection
  // breaks while the frame travels: it is not taken in and the socket closes without a close frame.
  loseNext(test) {
    this.losing.push(test);
  }

  // Closes every socket from the server side (clients then reconnect).
  dropAll(code = 1012) {
    for (const client of this.sockets) client.ws.close(code, 'stand-in restart');
  }

  close() {
    for (const client of this.sockets) client.ws.terminate();
    this.sockets.clear();
    this.wss.close();
    for (const waiter of this.waiters) waiter.resolve(null);
    this.waiters = [];
  }
}
