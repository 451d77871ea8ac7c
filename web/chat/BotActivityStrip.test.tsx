import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const gateway = vi.hoisted(() => ({ request: vi.fn() }));
vi.mock('../core/gateway', () => ({ localGateway: gateway }));
const ui = vi.hoisted(() => ({ toast: vi.fn() }));
vi.mock('./ui', async (original) => ({ ...(await original<typeof import('./ui')>()), toast: ui.toast }));

import { BotActivityStrip, FeedbackTrail, ThinkingIndicator } from './BotActivityStrip';
import { FEEDBACK_EMOJIS } from './emoji';
import { initialAppData, useAppStore, type Member } from '../core/store';
import { settle } from '../core/testing/settle';

const bot = (id: string, name: string): Member => ({ id, name, memberType: 'bot', status: 'online' });
const DM = { id: 'dm99a', friendId: '123456789', friendName: 'Helper', unreadCount: 0, member_count: 2 };
const store = () => useAppStore.getState();
const strip = () => screen.queryByTestId('bot-activity');

beforeEach(() => {
  useAppStore.setState({ ...initialAppData(), dmChannels: [DM] });
  gateway.request.mockReset().mockResolvedValue({ sent: true });
  ui.toast.mockReset();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('BotActivityStrip', () => {
  it.each([
    ['nothing going on', {}, null],
    ['a DM marked thinking names the DM', { botThinkingChannels: { dm99a: true } }, 'Helper'],
    ['a DM whose partner is no bot shows nothing', { botThinkingChannels: { dm99a: true }, dmChannels: [{ ...DM, friendId: 'u00001' }] }, null],
    ['a user id among the working ids is no bot', { botThinkingBots: { dm99a: ['u00001'] }, dmChannels: [] }, null],
    ['one working bot', { botThinkingBots: { dm99a: ['111111111'] }, dmChannels: [] }, 'Alpha'],
    ['an unknown bot by its id', { botThinkingBots: { dm99a: ['999999999'] }, dmChannels: [] }, '999999999'],
    ['three bots', { botThinkingBots: { dm99a: ['111111111', '222222222', '333333333'] }, dmChannels: [] }, 'Alpha、Beta、Gamma'],
    ['four bots', { botThinkingBots: { dm99a: ['111111111', '222222222', '333333333', '444444444'] }, dmChannels: [] }, 'Alpha、Beta、Gamma 等多人'],
  ])('%s', (_name, state, label) => {
    useAppStore.setState({
      members: [bot('111111111', 'Alpha'), bot('222222222', 'Beta'), bot('333333333', 'Gamma'), bot('444444444', 'Delta')],
      ...state,
    });
    render(<BotActivityStrip channelId="dm99a" />);
    if (label === null) expect(strip()).toBeNull();
    else expect(screen.getByTestId('thinking-indicator').querySelector('.thinking-name')!.textContent).toBe(label);
  });

  it('shows only the trail, without stop button, for events after the work ended', () => {
    useAppStore.setState({ channelEventFeedbacks: { dm99a: 3 } });
    render(<BotActivityStrip channelId="dm99a" />);
    expect(strip()).not.toBeNull();
    expect(screen.queryByTestId('thinking-indicator')).toBeNull();
    expect(screen.queryByText(/停止工作/)).toBeNull();
    expect(screen.getByTestId('feedback-trail').querySelectorAll('.feedback-emoji')).toHaveLength(3);
  });

  it('stop cancels every session it knows, clears the state and hides the strip', async () => {
    useAppStore.setState({
      dmChannels: [],
      botThinkingBots: { g95a: ['111111111', '222222222'] },
      botThinkingChannels: { g95a: true },
      botSessionMap: { '111111111': 'agent:a:channel-g95a', '333333333': 'agent:c:x' },
      channelEventFeedbacks: { g95a: 4 },
    });
    render(<BotActivityStrip channelId="g95a" />);
    fireEvent.click(screen.getByText(/停止工作/));
    await settle();
    expect(gateway.request.mock.calls).toEqual([['talk.session.cancelTurn', { sessionId: 'agent:a:channel-g95a' }]]);
    expect(store().botThinkingBots.g95a).toEqual([]);
    expect(store().botThinkingChannels.g95a).toBeUndefined();
    expect(store().botSessionMap).toEqual({ '333333333': 'agent:c:x' });
    expect(store().channelEventFeedbacks.g95a).toBeUndefined();
    expect(strip()).toBeNull();
    expect(ui.toast).not.toHaveBeenCalled();
  });

  it('a refused stop keeps the bots whose cancel failed working and says so', async () => {
    gateway.request.mockImplementation(async (_method: string, { sessionId }: { sessionId: string }) => {
      if (sessionId === 'agent:b:channel-g95a') throw new Error('RPC talk.session.cancelTurn: not connected');
      return { sent: true, id: 'r1' };
    });
    useAppStore.setState({
      dmChannels: [],
      members: [bot('111111111', 'Alpha'), bot('222222222', 'Beta')],
      botThinkingBots: { g95a: ['111111111', '222222222'] },
      botThinkingChannels: { g95a: true },
      botSessionMap: { '111111111': 'agent:a:channel-g95a', '222222222': 'agent:b:channel-g95a' },
      channelEventFeedbacks: { g95a: 4 },
    });
    render(<BotActivityStrip channelId="g95a" />);
    fireEvent.click(screen.getByText(/停止工作/));
    await settle();
    expect(store().botThinkingBots.g95a).toEqual(['222222222']);
    expect(store().botSessionMap).toEqual({ '222222222': 'agent:b:channel-g95a' });
    expect(store().channelEventFeedbacks.g95a).toBe(4);
    expect(strip()?.textContent).toContain('Beta');
    expect(ui.toast).toHaveBeenCalledWith('Beta 未能停止：RPC talk.session.cancelTurn: not connected');
  });

  it('a stop while the gateway is down stops nothing and says so', async () => {
    gateway.request.mockRejectedValue(new Error('Gateway not connected'));
    useAppStore.setState({ dmChannels: [], botThinkingBots: { g95a: ['111111111'] }, botSessionMap: { '111111111': 'k' } });
    render(<BotActivityStrip channelId="g95a" />);
    fireEvent.click(screen.getByText(/停止工作/));
    await settle();
    expect(store().botThinkingBots.g95a).toEqual(['111111111']);
    expect(strip()).not.toBeNull();
    expect(ui.toast).toHaveBeenCalledWith('111111111 未能停止：Gateway not connected');
  });

  it('the button is busy while the cancels run', async () => {
    let done!: () => void;
    gateway.request.mockImplementation(() => new Promise<void>((resolve) => (done = resolve)));
    useAppStore.setState({ dmChannels: [], botThinkingBots: { g95a: ['111111111'] }, botSessionMap: { '111111111': 'k' } });
    render(<BotActivityStrip channelId="g95a" />);
    fireEvent.click(screen.getByText(/停止工作/));
    expect((screen.getByText(/停止工作/).closest('button') as HTMLButtonElement).disabled).toBe(true);
    await act(async () => done());
    expect(strip()).toBeNull();
  });
});

describe('ThinkingIndicator', () => {
  it('moves through the phases every 10 s and wraps', () => {
    vi.useFakeTimers();
    render(<ThinkingIndicator botName="Helper" />);
    const label = () => screen.getByTestId('thinking-indicator').querySelector('.thinking-label')!.textContent;
    const seen = [label()];
    for (let i = 0; i < 3; i++) {
      act(() => vi.advanceTimersByTime(10_000));
      seen.push(label());
    }
    expect(seen).toEqual(['思考中', '工作中', '输入中', '思考中']);
    expect(screen.getByTestId('thinking-indicator').querySelectorAll('.wave-dot')).toHaveLength(8);
  });
});

describe('FeedbackTrail', () => {
  const emojis = () => [...document.querySelectorAll('.feedback-emoji')].map((e) => e.textContent);

  it('shows the newest ten and the count above ten; 0 hides it', () => {
    const { rerender } = render(<FeedbackTrail count={12} />);
    expect(emojis()).toHaveLength(10);
    expect(screen.getByText('x12')).toBeTruthy();
    rerender(<FeedbackTrail count={0} />);
    expect(screen.queryByTestId('feedback-trail')).toBeNull();
  });

  it('keeps the emoji already drawn', () => {
    let n = 0;
    vi.spyOn(Math, 'random').mockImplementation(() => (n++ % 100) / 100);
    const { rerender } = render(<FeedbackTrail count={2} />);
    expect(emojis()).toEqual([FEEDBACK_EMOJIS[0], FEEDBACK_EMOJIS[1]]);
    rerender(<FeedbackTrail count={3} />);
    expect(emojis()).toEqual([FEEDBACK_EMOJIS[0], FEEDBACK_EMOJIS[1], FEEDBACK_EMOJIS[2]]);
    rerender(<FeedbackTrail count={0} />);
    rerender(<FeedbackTrail count={1} />);
    expect(emojis()).toEqual([FEEDBACK_EMOJIS[3]]);
  });

  it('draws from a list of 100 with the robot twice', () => {
    expect(FEEDBACK_EMOJIS).toHaveLength(100);
    expect(FEEDBACK_EMOJIS.filter((e) => e === '🤖')).toHaveLength(2);
    expect(FEEDBACK_EMOJIS.slice(0, 3)).toEqual(['💭', '⚡', '⚙️']);
    expect(FEEDBACK_EMOJIS.slice(-2)).toEqual(['♾️', '🔱']);
  });
});
