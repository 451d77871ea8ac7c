import { MessagesSquare } from 'lucide-react';

export default function WorkspacePlaceholder() {
  return (
    <main className="workspace" data-testid="workspace">
      <MessagesSquare size={28} aria-hidden="true" />
      <span>工作区即将到来</span>
    </main>
  );
}
