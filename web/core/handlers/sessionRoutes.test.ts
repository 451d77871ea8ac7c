// An agent session's answers reach the conversation that last chatted into it, and nothing else:
// not another conversation, not a conversation after the session's route is gone. (The relay's
// use of them is tested with the relay.)
import { describe, expect, it, vi } from 'vitest';
import type { SessionMessage } from '../gateway';
import { SessionRoutes } from './sessionRoutes';

const assistant = (sessionKey: string, content: string): SessionMessage => ({ sessionKey, message: { role: 'assistant', content } });

describe('SessionRoutes', () => {
  it("hands a session's messages to every handler of the conversation routed to, and to no other", () => {
    const routes = new SessionRoutes();
    const c1: SessionMessage[] = [];
    const c1b: SessionMessage[] = [];
    const c2: SessionMessage[] = [];
    routes.subscribeToChannel('c1', (m) => c1.push(m));
    routes.subscribeToChannel('c1', (m) => c1b.push(m));
    routes.subscribeToChannel('c2', (m) => c2.push(m));
    routes.route('agent:helper:channel-c1', 'c1');
    const message = assistant('agent:helper:channel-c1', 'Hello');
    routes.deliver(message);
    expect(c1).toEqual([message]);
    expect(c1b).toEqual([message]);
    expect(c2).toEqual([]);
  });

  it('sends the messages of a shared session to the conversation that chatted last', () => {
    const routes = new SessionRoutes();
    const seen: string[] = [];
    routes.subscribeToChannel('dm-a', () => seen.push('dm-a'));
    routes.subscribeToChannel('dm-b', () => seen.push('dm-b'));
    routes.route('agent:helper:dm-shared', 'dm-a');
    routes.deliver(assistant('agent:helper:dm-shared', 'one'));
    routes.route('agent:helper:dm-shared', 'dm-b');
    routes.deliver(assistant('agent:helper:dm-shared', 'two'));
    expect(seen).toEqual(['dm-a', 'dm-b']);
  });

  it.each([
    { name: 'a session no conversation chatted into', forget: () => {} },
    { name: 'a forgotten session', forget: (routes: SessionRoutes) => routes.forget('agent:helper:channel-c1') },
    { name: 'a session of a connection that ended', forget: (routes: SessionRoutes) => routes.forgetRoutes() },
  ])('drops a message of $name with a DEBUG line', ({ name, forget }) => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    vi.spyOn(console, 'log').mockImplementation(() => {});
    const routes = new SessionRoutes();
    const seen: unknown[] = [];
    routes.subscribeToChannel('c1', (m) => seen.push(m));
    if (name !== 'a session no conversation chatted into') routes.route('agent:helper:channel-c1', 'c1');
    forget(routes);
    routes.deliver(assistant('agent:helper:channel-c1', 'late'));
    expect(seen).toEqual([]);
    expect(debug).toHaveBeenCalledWith('[Relay] assistant message of a session without a route, dropped:', 'agent:helper:channel-c1');
    vi.restoreAllMocks();
  });

  it('a failing handler does not keep the next one from the message, and a removed one gets nothing', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const routes = new SessionRoutes();
    const seen: string[] = [];
    routes.subscribeToChannel('c1', () => {
      throw new Error('broken');
    });
    routes.subscribeToChannel('c1', (m) => seen.push(String(m.message?.content)));
    const stop = routes.subscribeToChannel('c1', () => seen.push('removed'));
    stop();
    routes.route('agent:helper:channel-c1', 'c1');
    routes.deliver(assistant('agent:helper:channel-c1', 'ok'));
    expect(seen).toEqual(['ok']);
    expect(String(error.mock.calls[0])).toContain('broken');
    vi.restoreAllMocks();
  });
});
