// The line above the composer while bots of this machine work on a reply: who works, a phase
// label, one emoji per agent event, and a button that stops them.
import { useEffect, useRef, useState } from 'react';
import { localGateway } from '../core/gateway';
import { useAppStore, type Conversation, type Member } from '../core/store';
import { FEEDBACK_EMOJIS } from './emoji';
import { BusyButton, toast } from './ui';
import { errorMessage } from '../core/failure';
import './chat.css';
import './botActivityStrip.css';

export const THINKING_PHASES = [
  { label: '思考中', icon: '💡' },
  { label: '工作中', icon: '⚙️' },
  { label: '输入中', icon: '⚡' },
] as const;

export const PHASE_MS = 10_000;
const TRAIL_LENGTH = 10;
const BOT_ID_LENGTH = 9;

export function WaveDots() {
  return (
    <span className="wave-dots" aria-hidden="true">
      {Array.from({ length: 8 }, (_, i) => (
        <span key={i} className="wave-dot" style={{ animationDelay: `${i * 0.15}s` }} />
      ))}
    </span>
  );
}

export function ThinkingIndicator({ botName }: { botName: string }) {
  const [phase, setPhase] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setPhase((p) => (p + 1) % THINKING_PHASES.length), PHASE_MS);
    return () => clearInterval(timer);
  }, []);
  const { icon, label } = THINKING_PHASES[phase];
  return (
    <span className="thinking-indicator" data-testid="thinking-indicator">
      <span className="thinking-icon">{icon}</span>
      <span className="thinking-name">{botName}</span>
      <span className="thinking-label">{label}</span>
      <WaveDots />
    </span>
  );
}

export function FeedbackTrail({ count }: { count: number }) {
  const drawn = useRef<string[]>([]);
  if (count === 0) drawn.current = [];
  while (drawn.current.length < count) {
    drawn.current.push(FEEDBACK_EMOJIS[Math.floor(Math.random() * FEEDBACK_EMOJIS.length)]);
  }
  if (count <= 0) return null;
  const shown = drawn.current.slice(count - Math.min(count, TRAIL_LENGTH), count);
  return (
    <span className="feedback-trail" data-testid="feedback-trail">
      {shown.map((emoji, i) => (
        <span key={count - shown.length + i} className="feedback-emoji" style={{ animationDelay: `${i * 0.05}s` }}>
          {emoji}
        </span>
      ))}
      {count > TRAIL_LENGTH && <span className="feedback-count">x{count}</span>}
    </span>
  );
}

export function StopWorkButton({ channelId }: { channelId: string }) {
  const stop = async () => {
    const bots = useAppStore.getState().botThinkingBots[channelId] ?? [];
    if (bots.length === 0) return;
    const sessions = useAppStore.getState().botSessionMap;
    // A bot stops when the gateway took its cancel, or when it has no session to cancel. One
    // whose cancel failed keeps working as far as the strip knows, and the user is told.
    const outcomes = await Promise.allSettled(
      bots.map(async (id) => {
        const sessionId = sessions[id];
        if (!sessionId) return;
        // Rejects with the gateway's error when it refuses the cancel.
        await localGateway.request('talk.session.cancelTurn', { sessionId });
      }),
    );
    const stopped = bots.filter((_, i) => outcomes[i].status === 'fulfilled');
    const failed = bots.filter((_, i) => outcomes[i].status === 'rejected');
    const store = useAppStore.getState();
    store.removeBotSessions(stopped);
    const stillWorking = (store.botThinkingBots[channelId] ?? []).filter((id) => !stopped.includes(id));
    store.setBotThinkingBots(channelId, stillWorking);
    if (failed.length === 0) {
      store.setBotThinking(channelId, false);
      store.clearChannelEventFeedback(channelId);
    } else {
      const reason = (outcomes.find((o) => o.status === 'rejected') as PromiseRejectedResult).reason;
      console.error('[BotActivityStrip] Failed to stop:', failed, reason);
      toast(`${workingBotsLabel(failed, store.members)} 未能停止：${errorMessage(reason) ?? '请重试'}`);
    }
  };

  return (
    <BusyButton className="stop-work" busyText=" 停止工作" showFailure={false} onPress={stop}>
      ⏹ 停止工作
    </BusyButton>
  );
}

export function workingBotsLabel(botIds: string[], members: Member[]): string {
  const names = botIds.map((id) => members.find((m) => m.id === id)?.name ?? id);
  if (names.length <= 3) return names.join('、');
  return names.slice(0, 3).join('、') + ' 等多人';
}

const NO_BOTS: string[] = [];

export function BotActivityStrip({ channelId }: { channelId: string }) {
  const dm: Conversation | undefined = useAppStore((s) => s.dmChannels.find((c) => c.id === channelId));
  const marked = useAppStore((s) => s.botThinkingChannels[channelId] === true);
  const bots = useAppStore((s) => s.botThinkingBots[channelId] ?? NO_BOTS);
  const count = useAppStore((s) => s.channelEventFeedbacks[channelId] ?? 0);
  const members = useAppStore((s) => s.members);

  const dmThinking = marked && dm !== undefined && dm.friendId?.length === BOT_ID_LENGTH;
  const groupThinking = !dmThinking && bots.some((id) => id.length === BOT_ID_LENGTH);
  const thinking = dmThinking || groupThinking;
  if (!thinking && count <= 0) return null;
  const name = dmThinking ? dm?.friendName || '机器人' : workingBotsLabel(bots, members);
  return (
    <div className="bot-activity" data-testid="bot-activity">
      <span className="bot-activity-lead" />
      {thinking && <ThinkingIndicator botName={name} />}
      <FeedbackTrail count={count} />
      {thinking && <StopWorkButton channelId={channelId} />}
    </div>
  );
}
