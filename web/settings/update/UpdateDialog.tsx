// The newer version, its changelog and the installation, with the sudo password where needed.
import { useEffect, useRef, useState } from 'react';
import { ArrowRight, Download, Sparkles } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { useBusy } from '../../core/busy';
import { installUpdate } from './updateRoad';
import { failureText } from '../../core/failure';
import { pickDownloadUrl, platformLabel, type PlatformLabel } from './updateRules';
import type { UpdateInfo } from './types';
import './update.css';

export interface UpdateDialogProps {
  updateInfo: UpdateInfo;
  platform?: string;
  onClose: () => void;
  onUpdated?: () => void;
}

export const PROGRESS_STEP = 15;
export const PROGRESS_TICK_MS = 500;
const PROGRESS_START = 10;
const PROGRESS_CAP = 90;

export function UpdateDialog({ updateInfo, platform = '', onClose, onUpdated }: UpdateDialogProps) {
  const [password, setPassword] = useState('');
  const installing = useBusy();
  const [progress, setProgress] = useState(0);
  const [error, setError] = useState('');
  const timer = useRef<ReturnType<typeof setInterval> | null>(null);

  const effectivePlatform = updateInfo.platform || platform;
  const url = pickDownloadUrl(updateInfo, effectivePlatform);
  const needPassword = updateInfo.need_sudo === true;
  const label = platformLabel(effectivePlatform);

  const stopTimer = () => {
    if (timer.current !== null) clearInterval(timer.current);
    timer.current = null;
  };
  useEffect(() => stopTimer, []);

  const install = async () => {
    if (needPassword && !password) return;
    if (!url) {
      setError('当前平台无可用的安装包');
      return;
    }
    setError('');
    setProgress(PROGRESS_START);
    stopTimer();
    timer.current = setInterval(() => setProgress((p) => Math.min(p + PROGRESS_STEP, PROGRESS_CAP)), PROGRESS_TICK_MS);
    try {
      await installUpdate(updateInfo, url, needPassword ? password : '');
      stopTimer();
      setProgress(100);
      onUpdated?.();
    } catch (err) {
      stopTimer();
      setError(failureText(err, '安装失败'));
    }
  };

  const canInstall = needPassword ? password !== '' : url !== '';
  return (
    <Modal
      isOpen
      onClose={onClose}
      dismissible={!installing.busy}
      width={440}
      layer={Z_ORDER.updateDialog}
      testId="update-dialog"
      label="发现新版本"
      title={
        <>
          <span>{label.icon}</span>
          <Sparkles size={16} />
          发现新版本
        </>
      }
    >
      <UpdateVersions updateInfo={updateInfo} label={label} />
      {error && <div className="update-error">{error}</div>}
      {installing.busy ? (
        <div className="update-progress">
          <div className="update-bar">
            <div className="update-bar-fill" data-testid="update-progress" style={{ width: `${progress}%` }} data-progress={progress} />
          </div>
          <div className="update-muted">{progress < 100 ? `正在下载 ${label.name} 安装包...` : '安装完成，正在重启...'}</div>
        </div>
      ) : (
        <>
          {needPassword ? (
            <input
              type="password"
              className="update-input"
              placeholder="输入 sudo 密码以安装更新"
              value={password}
              onChange={(e) => setPassword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') installing.press(install);
              }}
            />
          ) : (
            <div className="update-muted">点击按钮将下载并打开安装包</div>
          )}
          <div className="ui-actions">
            <button type="button" className="ui-button" onClick={onClose}>
              以后再说
            </button>
            <BusyButton className="ui-button ui-button-primary" busy={installing} disabled={!canInstall} onPress={install}>
              <Download size={16} /> 安装更新
            </BusyButton>
          </div>
        </>
      )}
    </Modal>
  );
}

// The current and the newer version, this system and what the newer version brings.
function UpdateVersions({ updateInfo, label }: { updateInfo: UpdateInfo; label: PlatformLabel }) {
  const changelog = updateInfo.changelog ?? [];
  return (
    <>
      <div className="update-versions">
        <div className="update-version-box">
          <span className="update-muted">当前版本</span>
          <strong>{updateInfo.current_version}</strong>
        </div>
        <ArrowRight size={18} />
        <div className="update-version-box">
          <span className="update-muted">最新版本</span>
          <strong>{updateInfo.latest_version}</strong>
        </div>
      </div>
      <div className="update-muted">
        {label.icon} 当前系统：{label.name}
      </div>
      {changelog.length > 0 && (
        <div className="update-changelog">
          <div className="update-subheading">更新内容</div>
          <ul>
            {changelog.map((line, i) => (
              <li key={i}>{line}</li>
            ))}
          </ul>
        </div>
      )}
    </>
  );
}
