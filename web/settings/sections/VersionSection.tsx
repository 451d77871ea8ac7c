// The version page: this program's version, platform and update server, and a check by hand.
import { useEffect, useState } from 'react';
import { CheckCircle, Cpu, Download, RefreshCw, Server, Sparkles, Tag } from 'lucide-react';
import { appVersion, checkUpdate, platformName, updateServer } from '../update/updateRoad';
import { BusyButton } from '../../chat/ui';
import { UpdateDialog } from '../update/UpdateDialog';
import { DEFAULT_PLATFORM, displayPlatform } from '../update/updateRules';
import type { UpdateInfo } from '../update/types';
import { SectionHeading } from './controls';
import { VersionInfoRow } from './VersionInfoRow';
import '../settings.css';

type Status = 'checking' | 'available' | 'latest' | 'error' | null;

const CHIPS: Record<Exclude<Status, null>, string> = {
  checking: '🔄 检查中',
  latest: '✅ 已是最新',
  available: '⬆ 有新版本',
  error: '❌ 检查失败',
};

export function VersionSection() {
  const [version, setVersion] = useState('...');
  const [server, setServer] = useState('...');
  const [platform, setPlatform] = useState(DEFAULT_PLATFORM);
  const [status, setStatus] = useState<Status>(null);
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  const [dialogOpen, setDialogOpen] = useState(false);

  useEffect(() => {
    let live = true;
    void appVersion().then((answer) => live && setVersion(answer));
    void updateServer().then((answer) => live && setServer(answer));
    void platformName().then((answer) => {
      if (live && answer !== null) setPlatform(answer);
    });
    return () => {
      live = false;
    };
  }, []);

  const check = async () => {
    setStatus('checking');
    try {
      const answer = await checkUpdate();
      setInfo(answer);
      setStatus(answer?.has_update ? 'available' : 'latest');
    } catch {
      setStatus('error');
    }
  };

  return (
    <div className="settings-section" data-testid="version-section">
      <SectionHeading icon={Sparkles} title="版本升级" line="检查并管理澜贝的版本更新" />
      <div className="settings-card settings-note">
        <strong>保持更新</strong>
        <p>定期更新澜贝以获取最新功能、性能优化和安全修复。升级前建议备份重要数据。</p>
      </div>
      <div className="settings-card">
        <div className="version-head">
          <div>
            <div className="settings-muted">澜贝版本</div>
            <div>Pelmar Client</div>
          </div>
          <div>
            <div className="settings-muted">VERSION</div>
            <div data-testid="version-value">{`v${version}`}</div>
          </div>
        </div>
        {status && (
          <div className="version-chip" data-testid="version-chip">
            {CHIPS[status]}
            {status === 'available' && info?.latest_version ? ` 最新: v${info.latest_version}` : ''}
          </div>
        )}
        <VersionInfoRow icon={<Cpu size={14} />} label="平台" value={displayPlatform(platform)} />
        <VersionInfoRow icon={<Tag size={14} />} label="当前版本" value={`v${version}`} />
        <VersionInfoRow icon={<Server size={14} />} label="服务器" value={server} />
        <div className="version-foot">
          <VersionButton status={status} info={info} installing={dialogOpen} onCheck={check} onUpgrade={() => setDialogOpen(true)} />
        </div>
      </div>
      {dialogOpen && info && <UpdateDialog updateInfo={info} platform={platform} onClose={() => setDialogOpen(false)} onUpdated={() => setDialogOpen(false)} />}
    </div>
  );
}

interface VersionButtonProps {
  status: Status;
  info: UpdateInfo | null;
  // The update dialog is open.
  installing: boolean;
  onCheck: () => Promise<void>;
  onUpgrade: () => void;
}

// After every check the button can check again; only the offered upgrade and an open dialog
// take its place.
function VersionButton({ status, info, installing, onCheck, onUpgrade }: VersionButtonProps) {
  if (installing) {
    return (
      <button type="button" className="version-button version-button-blue" disabled>
        <RefreshCw size={16} className="version-spin" /> 安装中...
      </button>
    );
  }
  if (status === 'available') {
    return (
      <button
        type="button"
        className="version-button version-button-amber"
        onClick={() => {
          if (info?.download_url) onUpgrade();
        }}
      >
        <Download size={16} /> {`升级到 v${info?.latest_version || '最新'}`}
      </button>
    );
  }
  return (
    <BusyButton
      className={`version-button ${status === 'latest' ? 'version-button-green' : 'version-button-blue'}`}
      spinner={false}
      showFailure={false}
      busyText={
        <>
          <RefreshCw size={16} className="version-spin" /> 检查中...
        </>
      }
      onPress={onCheck}
    >
      {status === 'latest' ? (
        <>
          <CheckCircle size={16} /> 已是最新版本
        </>
      ) : (
        <>
          <RefreshCw size={16} /> {status === 'error' ? '重试' : '升级检查'}
        </>
      )}
    </BusyButton>
  );
}
