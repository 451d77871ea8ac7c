// Saves the whole history of a conversation or channel, rendered by the chat service as plain
// text, into a file on this machine through the native side.
import { useState } from 'react';
import { Download, FileText, X } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { API_BASE_URL } from '../../core/service/config';
import { invoke } from '../../core/native';
import { Z_ORDER } from '../ui';
import './dialogs.css';

export interface ChatExportDialogProps {
  channelId: string;
  channelName: string;
  onClose: () => void;
}

/** Today's UTC date as year-month-day. */
export function utcDate(now: Date = new Date()): string {
  const pad = (n: number) => String(n).padStart(2, '0');
  return `${now.getUTCFullYear()}-${pad(now.getUTCMonth() + 1)}-${pad(now.getUTCDate())}`;
}

/** The number of pieces the text falls into at its line feeds. */
export function countLines(text: string): number {
  return text.split('\n').length;
}

// An HTTP failure reads "Error: <body>" ("Error" for an empty body), a command failure its own
// text, anything else its description.
function exportFailureText(e: unknown): string {
  if (e === undefined || e === null) return '导出失败';
  return String(e) || '导出失败';
}

/**
 * A channel name as one file-name segment: separators, control characters and runs of dots
 * become "_", so the default path stays in the chosen folder whatever the name holds.
 */
export function fileNameSegment(name: string): string {
  const safe = name
    .replace(/[\/\\\u0000-\u001f\u007f]/g, '_')
    .replace(/\.{2,}/g, '_')
    .trim();
  return safe || '聊天记录';
}

// The native side's answer when the file is there and overwriting was not allowed.
const FILE_EXISTS = '文件已存在';

export function ChatExportDialog({ channelId, channelName, onClose }: ChatExportDialogProps) {
  const [path, setPath] = useState(() => `~/Desktop/${fileNameSegment(channelName)}_${utcDate()}.txt`);
  const [exporting, setExporting] = useState(false);
  const [status, setStatus] = useState('');
  const [done, setDone] = useState(false);
  const [error, setError] = useState('');
  // The fetched history waiting for the user's answer to "overwrite the existing file?".
  const [pending, setPending] = useState<string | null>(null);

  const save = async (text: string, overwrite: boolean) => {
    setStatus('正在保存...');
    try {
      const written = await invoke<string>('write_file', { path, content: text, overwrite });
      setDone(true);
      setStatus(`已保存到 ${written}（${countLines(text)} 行）`);
    } catch (e) {
      if (!overwrite && String(e).startsWith(FILE_EXISTS)) {
        setPending(text);
        setStatus('');
        return;
      }
      throw e;
    }
  };

  const runExport = async () => {
    setExporting(true);
    setError('');
    setStatus('正在从服务器获取聊天记录...');
    try {
      const token = useAppStore.getState().serverToken;
      const response = await fetch(`${API_BASE_URL}/api/channels/${channelId}/export`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      if (!response.ok) {
        let body: string;
        try {
          body = await response.text();
        } catch {
          body = '导出失败';
        }
        throw new Error(body);
      }
      await save(await response.text(), false);
    } catch (e) {
      setError(exportFailureText(e));
    } finally {
      setExporting(false);
    }
  };

  const answerOverwrite = async (overwrite: boolean) => {
    const text = pending;
    setPending(null);
    if (!overwrite || text === null) return;
    setExporting(true);
    try {
      await save(text, true);
    } catch (e) {
      setError(exportFailureText(e));
    } finally {
      setExporting(false);
    }
  };

  return (
    <div className="dlg-layer" style={{ zIndex: Z_ORDER.dialog }} data-testid="export-dialog">
      <div className="dlg-backdrop" data-testid="export-backdrop" onClick={() => done && onClose()} />
      <div className="dlg-panel dlg-w440" role="dialog">
        <div className="dlg-header">
          <FileText size={18} />
          <span className="dlg-title">导出聊天记录</span>
          {!exporting && (
            <button type="button" className="dlg-close" data-testid="export-close" onClick={onClose}>
              <X size={16} />
            </button>
          )}
        </div>
        {done ? (
          <div className="dlg-body">
            <div className="dlg-success">{status}</div>
            <div className="dlg-buttons">
              <button type="button" className="dlg-button dlg-primary" onClick={onClose}>
                完成
              </button>
            </div>
          </div>
        ) : (
          <div className="dlg-body">
            <label className="dlg-label">保存路径</label>
            <input
              className="dlg-input"
              placeholder="~/Desktop/聊天记录.txt"
              value={path}
              disabled={exporting}
              onChange={(e) => setPath(e.target.value)}
            />
            <div className="dlg-muted">频道: {channelName}</div>
            {status && <div className="dlg-status">{status}</div>}
            {error && <div className="dlg-error">{error}</div>}
            {pending !== null ? (
              <div className="dlg-buttons" role="alert" data-testid="export-overwrite">
                <span className="dlg-error">文件已存在，是否覆盖？</span>
                <button type="button" className="dlg-button dlg-primary" onClick={() => void answerOverwrite(true)}>
                  覆盖
                </button>
                <button type="button" className="dlg-button" onClick={() => void answerOverwrite(false)}>
                  不覆盖
                </button>
              </div>
            ) : (
            <div className="dlg-buttons">
              <button
                type="button"
                className="dlg-button dlg-primary"
                disabled={exporting || !path.trim()}
                onClick={() => void runExport()}
              >
                <Download size={14} />
                {exporting ? '导出中...' : '确认导出'}
              </button>
              <button type="button" className="dlg-button" disabled={exporting} onClick={onClose}>
                取消
              </button>
            </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
