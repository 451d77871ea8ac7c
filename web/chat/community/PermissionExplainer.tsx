import { useState } from 'react';
import { ChevronDown, ChevronUp } from 'lucide-react';
import { PERMISSION_LEVEL_INFO } from '../../core/community';
import { PERMISSION_LEVEL_EMOJI, PERMISSION_LEVEL_RULES } from './identityGroups';
import './identityPages.css';

export function PermissionExplainer() {
  const [expanded, setExpanded] = useState<number | null>(5);
  return (
    <div className="permission-explainer">
      <h3 className="community-page-title">权限级别说明</h3>
      <p className="community-page-text">澜贝权限共分 5 级，数值越大权力越大。点击展开查看详情。</p>
      {PERMISSION_LEVEL_INFO.map(({ level, name, description }) => {
        const open = expanded === level;
        return (
          <div key={level} className={open ? 'level-box open' : 'level-box'} data-testid="level-box">
            <button type="button" className="level-box-header" onClick={() => setExpanded(open ? null : level)}>
              <span className="level-emoji">{PERMISSION_LEVEL_EMOJI[level]}</span>
              <code className="level-number">{level} 级</code>
              <span className="level-name">{name}</span>
              {open ? <ChevronUp size={16} /> : <ChevronDown size={16} />}
            </button>
            {open && (
              <div className="level-box-body" data-testid="level-body">
                <p>{description}</p>
                <ul>
                  {PERMISSION_LEVEL_RULES[level].map((rule) => (
                    <li key={rule}>• {rule}</li>
                  ))}
                </ul>
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
