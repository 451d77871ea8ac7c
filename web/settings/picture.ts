// The stand-in letter of a picture: the first character of the name in upper case, else the fallback.
export function initialOf(name: string | null | undefined, fallback: string): string {
  const first = name ? Array.from(name)[0] : undefined;
  return first ? first.toUpperCase() : fallback;
}
