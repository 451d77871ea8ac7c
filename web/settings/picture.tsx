import { absoluteUrl } from '../core/absoluteUrl';

// The stand-in letter of a picture: the first character of the name in upper case, else the fallback.
export function initialOf(name: string | null | undefined, fallback: string): string {
  const first = name ? Array.from(name)[0] : undefined;
  return first ? first.toUpperCase() : fallback;
}

export interface PictureProps {
  name: string;
  avatar?: string;
  size: number;
  className?: string;
}

/** A person's picture in the settings pages, or the first letter of their name when they have none. */
export function Picture({ name, avatar, size, className }: PictureProps) {
  return (
    <span className={className ? `friend-picture ${className}` : 'friend-picture'} style={{ width: size, height: size, fontSize: size * 0.4 }}>
      {avatar ? <img src={absoluteUrl(avatar)} alt="" /> : initialOf(name, '?')}
    </span>
  );
}
