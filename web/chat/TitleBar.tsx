import { useEffect, useRef, useState, type MouseEvent } from 'react';
import { TITLE_EMOJI, TOP_TITLE } from '../core/community';
import { appInfo } from '../core/appInfo';
import { appWindow } from '../core/native';
import { useCurrentSession } from '../core/session';
import { useAppStore } from '../core/store';
import { loadTitleLevel, type TitleLevel } from './titleLevel';
import { WindowControls } from './WindowControls';
import './titleBar.css';

export { levelFromAnswer, type TitleLevel } from './titleLevel';

export const TITLE_BAR_GRADIENTS: readonly [string, string][] = [
  ['hsl(142, 70%, 45%)', 'hsl(142, 70%, 35%)'],
  ['hsl(171, 70%, 45%)', 'hsl(171, 70%, 35%)'],
  ['hsl(195, 70%, 50%)', 'hsl(195, 70%, 40%)'],
  ['hsl(217, 91%, 60%)', 'hsl(217, 91%, 45%)'],
  ['hsl(242, 60%, 60%)', 'hsl(242, 60%, 45%)'],
  ['hsl(340, 75%, 60%)', 'hsl(340, 75%, 50%)'],
  ['hsl(300, 60%, 55%)', 'hsl(300, 60%, 40%)'],
  ['hsl(270, 70%, 60%)', 'hsl(270, 70%, 45%)'],
  ['hsl(25, 90%, 55%)', 'hsl(25, 90%, 45%)'],
  ['hsl(45, 90%, 55%)', 'hsl(45, 90%, 45%)'],
  ['hsl(0, 80%, 60%)', 'hsl(0, 80%, 45%)'],
];

const BAR_BACKGROUND = '#313338';

export function titleBarBackground(info: TitleLevel, chosen: { start: string; end: string } | null): string {
  const top = info.title === TOP_TITLE;
  const [start, end] =
    top && chosen ? [chosen.start, chosen.end] : TITLE_BAR_GRADIENTS[Math.min(Math.floor(info.level / 5), 10)];
  const p = top ? 100 : info.progress;
  return `linear-gradient(to right, ${start} 0%, ${end} ${p}%, ${BAR_BACKGROUND} ${p}%)`;
}

export function TitleBar() {
  const session = useCurrentSession();
  const totalExp = useAppStore((s) => s.totalExp);
  const titleBarColor = useAppStore((s) => s.titleBarColor);
  const [info, setInfo] = useState<TitleLevel | null>(null);
  const seen = useRef<{ session: typeof session; exp: number }>({ session: null, exp: totalExp });

  // Loaded again for each sign-in, and when the experience grew.
  useEffect(() => {
    const signInChanged = session !== seen.current.session;
    const expChanged = totalExp !== seen.current.exp;
    seen.current = { session, exp: totalExp };
    if (!session || !(signInChanged || (expChanged && totalExp > 0))) return;
    loadTitleLevel(session.userId)
      .then(setInfo)
      .catch((error) => console.error('[TitleBar] getUserXP failed:', error));
  }, [session, totalExp]);

  const onMouseDown = (e: MouseEvent) => {
    if (e.button !== 0) return;
    appWindow.startDragging().catch((error) => console.error('Start dragging error:', error));
  };

  return (
    <div
      className="chat-titlebar"
      data-testid="chat-titlebar"
      data-drag-region
      style={info ? { background: titleBarBackground(info, titleBarColor) } : undefined}
      onMouseDown={onMouseDown}
    >
      <img className="chat-titlebar-avatar" src="/pelmaravatar.png" alt="" draggable={false} />
      <span className="chat-titlebar-version" data-testid="app-version">
        v{appInfo.version}
      </span>
      <div className="chat-titlebar-middle">
        {info && (
          <>
            <span className="chat-titlebar-level" data-testid="titlebar-level">
              {`澜贝 · LV${info.level} · ${info.title} ${TITLE_EMOJI[info.title] ?? ''}`}
            </span>
            <span className="chat-titlebar-badge" data-testid="titlebar-badge">{`${info.exp}/${info.nextExp}`}</span>
          </>
        )}
      </div>
      <WindowControls />
    </div>
  );
}
