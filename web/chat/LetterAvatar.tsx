export const AVATAR_COLORS = ['#5865F2', '#57F287', '#FEE75C', '#EB459E', '#ED4245', '#FAA61A', '#7289DA', '#99AAB5'];

export function LetterAvatar({ name }: { name: string }) {
  const first = name ? String.fromCodePoint(name.codePointAt(0)!) : '?';
  const color = AVATAR_COLORS[(name || '?').charCodeAt(0) % AVATAR_COLORS.length];
  return (
    <div className="letter-avatar" data-testid="letter-avatar" style={{ background: color }}>
      {first.toUpperCase()}
    </div>
  );
}
