import { Modal } from '../ui';
import { imageUrl } from './sidebarModel';

export type CreateStep = 'create' | 'join' | null;

export interface CreateOrJoinDialogProps {
  isOpen: boolean;
  onClose: () => void;
  step: CreateStep;
  onStep: (step: CreateStep) => void;
  onChooseCreate: () => void;
  name: string;
  onNameChange: (name: string) => void;
  code: string;
  onCodeChange: (code: string) => void;
  avatar: string;
  onPickAvatar: () => void;
  message: string;
  busy: boolean;
  onCreate: () => void;
  onJoin: () => void;
}

// The dialog behind the rail's "+" button: choose, then create a community or join one.
export function CreateOrJoinDialog(p: CreateOrJoinDialogProps) {
  const tile = p.avatar ? (
    <img src={imageUrl(p.avatar)} alt="" />
  ) : (
    <span>{p.name.charAt(0).toUpperCase() || '+'}</span>
  );
  return (
    <Modal isOpen={p.isOpen} onClose={p.onClose}>
      <div className="sb-coj">
        <h3 className="sb-coj-heading">创建或者加入</h3>
        <p className="sb-coj-sub">开始吧~</p>
        {p.step === null && (
          <>
            <button type="button" className="sb-button sb-button-primary sb-wide" onClick={p.onChooseCreate}>
              创建社区或团队
            </button>
            <p className="sb-coj-hint">如你有邀请码,也可以加入</p>
            <button type="button" className="sb-button sb-wide" onClick={() => p.onStep('join')}>
              加入社区或团队
            </button>
          </>
        )}
        {p.step === 'create' && (
          <>
            <button type="button" className="sb-avatar-tile" data-testid="avatar-tile" onClick={p.onPickAvatar}>
              {tile}
              <span className="sb-avatar-hover">
                <span>更换</span>
                <span>头像</span>
              </span>
            </button>
            <input
              className="sb-input"
              placeholder="输入新团队/社区名称"
              autoFocus
              value={p.name}
              onChange={(e) => p.onNameChange(e.target.value)}
            />
            <div className="sb-dialog-buttons">
              <button
                type="button"
                className="sb-button"
                onClick={() => {
                  p.onStep(null);
                  p.onNameChange('');
                }}
              >
                返回
              </button>
              <button
                type="button"
                className="sb-button sb-button-primary"
                disabled={!p.name.trim() || p.busy}
                onClick={p.onCreate}
              >
                {p.busy ? '创建中...' : '创建'}
              </button>
            </div>
            {p.message && <p className="sb-coj-error">{p.message}</p>}
          </>
        )}
        {p.step === 'join' && (
          <>
            <input
              className="sb-input"
              placeholder="输入邀请码"
              autoFocus
              value={p.code}
              onChange={(e) => p.onCodeChange(e.target.value)}
            />
            <div className="sb-dialog-buttons">
              <button
                type="button"
                className="sb-button"
                onClick={() => {
                  p.onStep(null);
                  p.onCodeChange('');
                }}
              >
                取消
              </button>
              <button
                type="button"
                className="sb-button sb-button-primary"
                disabled={!p.code.trim() || p.busy}
                onClick={p.onJoin}
              >
                {p.busy ? '加入中...' : '加入'}
              </button>
            </div>
            {p.message && <p className="sb-coj-message">{p.message}</p>}
          </>
        )}
      </div>
    </Modal>
  );
}
