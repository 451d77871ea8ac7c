import { useState } from 'react';
import { Check, Monitor, Moon, Sun } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { getLevelInfo, TOP_TITLE } from '../../core/community';
import { SectionHeading, Switch } from './controls';

export interface TitleBarSwatch {
  label: string;
  start: string;
  end: string;
}

export const TITLE_BAR_SWATCHES: readonly TitleBarSwatch[] = [
  { label: '默认红', start: 'hsl(0, 80%, 60%)', end: 'hsl(0, 80%, 45%)' },
  { label: '金', start: 'hsl(45, 90%, 55%)', end: 'hsl(45, 90%, 45%)' },
  { label: '紫', start: 'hsl(270, 70%, 60%)', end: 'hsl(270, 70%, 45%)' },
  { label: '蓝', start: 'hsl(217, 91%, 60%)', end: 'hsl(217, 91%, 45%)' },
  { label: '绿', start: 'hsl(142, 70%, 45%)', end: 'hsl(142, 70%, 35%)' },
  { label: '粉', start: 'hsl(340, 75%, 60%)', end: 'hsl(340, 75%, 50%)' },
  { label: '橙', start: 'hsl(25, 90%, 55%)', end: 'hsl(25, 90%, 45%)' },
  { label: '青', start: 'hsl(171, 70%, 45%)', end: 'hsl(171, 70%, 35%)' },
  { label: '靛', start: 'hsl(242, 60%, 60%)', end: 'hsl(242, 60%, 45%)' },
  { label: '品红', start: 'hsl(300, 60%, 55%)', end: 'hsl(300, 60%, 40%)' },
  { label: '黄', start: 'hsl(55, 90%, 55%)', end: 'hsl(55, 90%, 45%)' },
  { label: '天蓝', start: 'hsl(195, 70%, 55%)', end: 'hsl(195, 70%, 45%)' },
  { label: '玫红', start: 'hsl(330, 80%, 55%)', end: 'hsl(330, 80%, 45%)' },
  { label: '草绿', start: 'hsl(80, 60%, 45%)', end: 'hsl(80, 60%, 35%)' },
  { label: '深蓝', start: 'hsl(230, 70%, 50%)', end: 'hsl(230, 70%, 40%)' },
  { label: '灰蓝', start: 'hsl(210, 30%, 50%)', end: 'hsl(210, 30%, 40%)' },
  { label: '玫瑰', start: 'hsl(350, 70%, 60%)', end: 'hsl(350, 70%, 50%)' },
  { label: '薄荷', start: 'hsl(160, 60%, 50%)', end: 'hsl(160, 60%, 40%)' },
  { label: '桃红', start: 'hsl(15, 80%, 60%)', end: 'hsl(15, 80%, 50%)' },
  { label: '淡紫', start: 'hsl(260, 50%, 60%)', end: 'hsl(260, 50%, 50%)' },
];

const DEFAULT_SWATCH = TITLE_BAR_SWATCHES[0];

const THEMES = [
  { id: 'dark', label: '深色', icon: Moon },
  { id: 'light', label: '浅色', icon: Sun },
  { id: 'system', label: '系统', icon: Monitor },
] as const;

function ZoomSlider({ label, desc, value, onChange }: { label: string; desc: string; value: number; onChange: (v: number) => void }) {
  return (
    <div className="settings-zoom">
      <div className="settings-zoom-head">
        <div>
          <div className="settings-row-label">{label}</div>
          <div className="settings-row-desc">{desc}</div>
        </div>
        <span className="settings-zoom-value">{value}%</span>
      </div>
      <input type="range" min={80} max={120} value={value} aria-label={label} onChange={(e) => onChange(Number(e.target.value))} />
      <div className="settings-zoom-marks">
        <span>小</span>
        <span>正常</span>
        <span>大</span>
      </div>
    </div>
  );
}

export function AppearanceSection() {
  const totalExp = useAppStore((s) => s.totalExp);
  const stored = useAppStore((s) => s.titleBarColor);
  const setTitleBarColor = useAppStore((s) => s.setTitleBarColor);
  const [theme, setTheme] = useState<string>('dark');
  const [compact, setCompact] = useState(false);
  const [messageZoom, setMessageZoom] = useState(100);
  const [chatZoom, setChatZoom] = useState(100);

  const topTitle = getLevelInfo(totalExp).title === TOP_TITLE;
  const previewStart = stored?.start ?? DEFAULT_SWATCH.start;
  const previewEnd = stored?.end ?? DEFAULT_SWATCH.end;

  const pick = (swatch: TitleBarSwatch) => {
    if (!topTitle) return;
    if (swatch === DEFAULT_SWATCH && !stored) return;
    setTitleBarColor({ start: swatch.start, end: swatch.end });
  };

  return (
    <div className="settings-section">
      <SectionHeading title="外观" />

      <div className="settings-card">
        <div className="settings-block-head">
          <span className="settings-row-label">标题栏颜色</span>
          <span className={topTitle ? 'settings-badge gold' : 'settings-badge'} data-testid="title-badge">
            {topTitle ? '大宗师' : '需要大宗师'}
          </span>
        </div>
        <div
          className="titlebar-preview"
          data-testid="titlebar-preview"
          style={{ background: `linear-gradient(to right, ${previewStart}, ${previewEnd})` }}
        />
        <div className="swatches">
          {TITLE_BAR_SWATCHES.map((swatch) => {
            const chosen = stored ? stored.start === swatch.start : swatch === DEFAULT_SWATCH;
            return (
              <button
                key={swatch.label}
                type="button"
                className={`swatch${chosen ? ' chosen' : ''}${topTitle ? '' : ' dimmed'}`}
                title={topTitle ? swatch.label : `${swatch.label}（需要大宗师）`}
                aria-label={swatch.label}
                aria-pressed={chosen}
                aria-disabled={!topTitle}
                style={{ background: `linear-gradient(135deg, ${swatch.start}, ${swatch.end})` }}
                onClick={() => pick(swatch)}
              >
                {chosen && <Check size={14} />}
              </button>
            );
          })}
        </div>
        {stored && topTitle && (
          <button type="button" className="settings-button" onClick={() => setTitleBarColor(null)}>
            恢复默认
          </button>
        )}
      </div>

      <div className="settings-card">
        <div className="settings-row-label">主题</div>
        <div className="theme-cards">
          {THEMES.map(({ id, label, icon: Icon }) => (
            <button
              key={id}
              type="button"
              className={theme === id ? 'theme-card active' : 'theme-card'}
              aria-pressed={theme === id}
              onClick={() => setTheme(id)}
            >
              <span className={`theme-preview theme-preview-${id}`}>
                <Icon size={18} />
              </span>
              <span>{label}</span>
            </button>
          ))}
        </div>
      </div>

      <div className="settings-card">
        <div className="settings-row">
          <div>
            <div className="settings-row-label">紧凑模式</div>
            <div className="settings-row-desc">缩小文字和间距</div>
          </div>
          <Switch checked={compact} onChange={setCompact} label="紧凑模式" />
        </div>
        <ZoomSlider label="消息缩放" desc="调整消息字体大小" value={messageZoom} onChange={setMessageZoom} />
        <ZoomSlider label="聊天缩放" desc="调整整体聊天区域大小" value={chatZoom} onChange={setChatZoom} />
      </div>
    </div>
  );
}
