import { useEffect, useRef, useState } from 'react';
import { Download, Loader2, X } from 'lucide-react';
import './chat.css';
import './imageViewer.css';

export interface ImageViewerProps {
  isOpen: boolean;
  imageUrl: string;
  imageName?: string;
  onClose: () => void;
}

type LoadState = 'loading' | 'loaded' | 'error';
type DownloadState = 'idle' | 'triggered' | 'done';

export function ImageViewer({ isOpen, imageUrl, imageName, onClose }: ImageViewerProps) {
  const [load, setLoad] = useState<LoadState>('loading');
  const [download, setDownload] = useState<DownloadState>('idle');
  const [attempt, setAttempt] = useState(0);
  const timers = useRef<ReturnType<typeof setTimeout>[]>([]);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;

  useEffect(() => {
    setLoad('loading');
    setDownload('idle');
  }, [isOpen, imageUrl]);

  useEffect(() => {
    if (!isOpen) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeRef.current();
    };
    const overflow = document.body.style.overflow;
    document.addEventListener('keydown', onKey);
    document.body.style.overflow = 'hidden';
    return () => {
      document.removeEventListener('keydown', onKey);
      document.body.style.overflow = overflow;
    };
  }, [isOpen]);

  useEffect(() => () => timers.current.forEach(clearTimeout), []);

  if (!isOpen) return null;

  const startDownload = () => {
    setDownload('triggered');
    const link = document.createElement('a');
    link.href = imageUrl;
    link.download = imageName ?? '';
    link.target = '_blank';
    link.rel = 'noopener noreferrer';
    document.body.appendChild(link);
    link.click();
    link.remove();
    timers.current.push(setTimeout(() => setDownload('done'), 800));
    timers.current.push(setTimeout(() => setDownload('idle'), 3000));
  };

  const retry = () => {
    setLoad('loading');
    setAttempt((n) => n + 1);
  };

  return (
    <div className="image-viewer" data-testid="image-viewer">
      <div className="image-viewer-backdrop" data-testid="image-viewer-backdrop" onClick={onClose} />
      <button type="button" className="image-viewer-close" title="关闭 (ESC)" onClick={onClose}>
        <X size={22} />
      </button>
      <div className="image-viewer-stage">
        {load === 'loading' && (
          <div className="image-viewer-status">
            <Loader2 className="spin" size={28} />
            <span>加载中...</span>
          </div>
        )}
        {load === 'error' ? (
          <div className="image-viewer-status">
            <span>图片加载失败</span>
            <button type="button" className="link-button" onClick={retry}>
              点击重试
            </button>
          </div>
        ) : (
          <img
            key={attempt}
            src={imageUrl}
            alt={imageName || '图片预览'}
            draggable={false}
            className="image-viewer-image"
            style={load === 'loading' ? { visibility: 'hidden' } : undefined}
            onLoad={() => setLoad('loaded')}
            onError={() => setLoad('error')}
          />
        )}
        {load === 'loaded' && (
          <button
            type="button"
            className="image-viewer-download"
            title="下载图片"
            disabled={download !== 'idle'}
            onClick={(e) => {
              e.stopPropagation();
              startDownload();
            }}
          >
            <Download size={16} />
            {download === 'idle' ? '下载图片' : download === 'triggered' ? '下载中...' : '已触发下载'}
          </button>
        )}
      </div>
    </div>
  );
}
