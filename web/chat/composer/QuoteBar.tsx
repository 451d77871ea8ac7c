import { Reply, X } from 'lucide-react';
import { useAppStore } from '../../core/store';

// The message being replied to, above the editor, with its cancel button.
export function QuoteBar() {
  const quotedMessage = useAppStore((s) => s.quotedMessage);
  if (!quotedMessage) return null;
  return (
    <div className="composer-quote" data-testid="composer-quote">
      <Reply size={14} />
      <span className="composer-quote-name">{quotedMessage.senderName}</span>
      <span className="composer-quote-text">{quotedMessage.content}</span>
      <button type="button" className="composer-quote-close" title="取消回复" onClick={() => useAppStore.getState().clearQuotedMessage()}>
        <X size={14} />
      </button>
    </div>
  );
}
