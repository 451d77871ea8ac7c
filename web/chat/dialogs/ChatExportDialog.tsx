// Saves the whole history of a conversation or channel, rendered by the chat service as plain
// text, into a file on this machine through the native side.
import { useState } from 'react';
import { Download, FileText } from 'lucide-react';
import { serviceFailureOf } from '../../core/api';
import { fetchHistory, writeHistory } from './chatExportRoad';
import { isSessionEnded, useOpeningScope } from '../../core/session';
import { BusyButton, Modal, Z_ORDER } from '../ui';
import { useBusy } from '../../core/busy';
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
  const failure = serviceFailureOf(e);
  if (failure) return failure.body ? `Error: ${failure.body}` : 'Error';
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

function Saved({ status, onClose }: { status: string; onClose: () => void }) {
  return (
    <>
      <div className="dlg-success">{status}</div>
      <div className="ui-actions">
        <button type="button" className="ui-button ui-button-primary" onClick={onClose}>
          完成
        </button>
      </div>
    </>
  );
}

export function ChatExportDialog({ channelId, channelName, onClose }: ChatExportDialogProps) {
  const [path, setPath] = useState(() => `~/Desktop/${fileNameSegment(channelName)}_${utcDate()}.txt`);
  // The export and the overwrite answer share it: the dialog can't be closed while either runs.
  const exporting = useBusy();
  const [status, setStatus] = useState('');
  const [done, setDone] = useState(false);
  const [error, setError] = useState('');
  // The fetched history waiting for the user's answer to "overwrite the existing file?".
  const [pending, setPending] = useState<string | null>(null);
  // The history and the write answer only while this dialog is open and its sign-in lives.
  const opening = useOpeningScope(true, 'export dialog');

  const save = async (text: string, overwrite: boolean) => {
    setStatus('正在保存...');
    const written = await writeHistory(opening(), path, text, overwrite);
    if (written === null) {
      setPending(text);
      setStatus('');
      return;
    }
    setDone(true);
    setStatus(`已保存到 ${written}（${countLines(text)} 行）`);
  };

  const runExport = async () => {
    setError('');
    setStatus('正在从服务器获取聊天记录...');
    try {
      await save(await fetchHistory(opening(), channelId), false);
    } catch (e) {
      if (!isSessionEnded(e)) setError(exportFailureText(e));
    }
  };

  const answerOverwrite = async (overwrite: boolean) => {
    const text = pending;
    setPending(null);
    if (!overwrite || text === null) return;
    try {
      await save(text, true);
    } catch (e) {
      if (!isSessionEnded(e)) setError(exportFailureText(e));
    }
  };

  return (
    <Modal
      isOpen
      onClose={onClose}
      width={440}
      layer={Z_ORDER.dialog}
      dismissible={!exporting.busy}
      testId="export"
      title={
        <>
          <FileText size={18} />
          <span>导出聊天记录</span>
        </>
      }
    >
      {done ? (
        <Saved status={status} onClose={onClose} />
      ) : (
        <>
          <label className="ui-label">
            保存路径
            <input
              className="ui-input"
              placeholder="~/Desktop/聊天记录.txt"
              value={path}
              disabled={exporting.busy}
              onChange={(e) => setPath(e.target.value)}
            />
          </label>
          <div className="ui-muted">频道: {channelName}</div>
          {status && <div className="dlg-status">{status}</div>}
          {error && <div className="ui-error">{error}</div>}
          {pending !== null ? (
            <div className="ui-actions" role="alert" data-testid="export-overwrite">
              <span className="ui-error">文件已存在，是否覆盖？</span>
              <BusyButton className="ui-button ui-button-primary" busy={exporting} spinner={false} onPress={() => answerOverwrite(true)}>
                覆盖
              </BusyButton>
              <button type="button" className="ui-button" onClick={() => void answerOverwrite(false)}>
                不覆盖
              </button>
            </div>
          ) : (
            <div className="ui-actions">
              <BusyButton
                className="ui-button ui-button-primary"
                busy={exporting}
                busyText="导出中..."
                spinner={false}
                disabled={!path.trim()}
                onPress={runExport}
              >
                <Download size={14} />
                确认导出
              </BusyButton>
              <button type="button" className="ui-button" disabled={exporting.busy} onClick={onClose}>
                取消
              </button>
            </div>
          )}
        </>
      )}
    </Modal>
  );
}
