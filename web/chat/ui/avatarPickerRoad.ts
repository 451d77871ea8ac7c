// The avatar picker's calls, each in the picker's opening: the team avatars and the upload of a
// custom one.
import { apiClient, type TeamAvatar } from '../../core/api';
import { absoluteUrl } from '../../core/absoluteUrl';
import type { Scope } from '../../core/session';

// Team avatars are named by number ("12.png"); names that aren't numbers go last.
function fileNumber(filename: string): number {
  const value = parseInt(filename.replace(/\.[^.]*$/, ''), 10);
  return Number.isNaN(value) ? Number.POSITIVE_INFINITY : value;
}

export function sortTeamAvatars(list: TeamAvatar[]): TeamAvatar[] {
  return [...list]
    .sort((a, b) => fileNumber(a.filename) - fileNumber(b.filename))
    .map((avatar) => ({ ...avatar, url: absoluteUrl(avatar.url) }));
}

export async function loadTeamAvatars(opening: Scope): Promise<TeamAvatar[]> {
  return sortTeamAvatars(await apiClient.in(opening).getTeamAvatars());
}

// The uploaded picture's absolute URL; rejects when the service names none.
export async function uploadCustomAvatar(opening: Scope, file: File): Promise<string> {
  const { url } = await apiClient.in(opening).uploadAvatar(file);
  if (typeof url !== 'string' || url === '') throw new Error('Upload failed');
  return absoluteUrl(url);
}
