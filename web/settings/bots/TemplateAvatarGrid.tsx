// The template pictures as avatar choices, all categories in one grid.
import { useEffect, useState } from 'react';
import { loadBotTemplates } from '../templatesRoad';
import type { BotTemplate } from './types';
import { absoluteUrl } from '../../core/absoluteUrl';

export interface TemplateAvatarGridProps {
  selectedUrl: string;
  onSelect: (avatarPath: string) => void;
}

export function TemplateAvatarGrid({ selectedUrl, onSelect }: TemplateAvatarGridProps) {
  const [templates, setTemplates] = useState<BotTemplate[] | null>(null);
  const [hidden, setHidden] = useState<Set<number>>(new Set());

  useEffect(() => {
    let live = true;
    loadBotTemplates()
      .then((list) => {
        if (live) setTemplates(list);
      })
      .catch((error) => {
        console.error('Failed to load avatars:', error);
        if (live) setTemplates([]);
      });
    return () => {
      live = false;
    };
  }, []);

  if (templates === null) return <div className="bots-muted">加载中...</div>;
  return (
    <div className="bots-avatar-grid" data-testid="template-avatar-grid">
      {templates.map((template, index) =>
        hidden.has(index) || !template.avatar_path ? null : (
          <button
            type="button"
            key={index}
            className={template.avatar_path === selectedUrl ? 'bots-avatar-choice bots-avatar-choice-on' : 'bots-avatar-choice'}
            onClick={() => onSelect(template.avatar_path ?? '')}
          >
            <img src={absoluteUrl(template.avatar_path)} alt={template.name} onError={() => setHidden((set) => new Set(set).add(index))} />
          </button>
        ),
      )}
    </div>
  );
}
