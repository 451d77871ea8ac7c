import { afterEach, describe, expect, it } from 'vitest';
import { restoreApi, stubApi } from '../testing/chatService';
import { initialAppData, useAppStore } from '../store';
import { setSignedInStore } from '../testing/signedInStore';
import { loadCommunities as signInLoader } from '../../settings/signedInData';
import { loadCommunities as sidebarLoader } from '../../chat/sidebar/communityLoad';
import { handleServerFrame } from '../sync/incoming';
import { communityLevel } from '../../chat/sidebar/sidebarModel';
import { levelOf } from './record';

afterEach(() => restoreApi());

const answer = [{ id: 's1', name: '读书会', avatar: '/a.png', owner_id: 'u1', role: 'admin', permission_level: '4', description: ' 每周一本 ' }];

// Each loader, run against the same service answer, leaves its records in the store.
const loaders: [string, () => Promise<void>][] = [
  ['sign-in', async () => void useAppStore.getState().setServers(await signInLoader('u1'))],
  ['sidebar', async () => void useAppStore.getState().setServers(await sidebarLoader('u1'))],
  [
    'member joined',
    async () => {
      await handleServerFrame(JSON.stringify({ type: 'member_joined', joined_member_ids: ['u1'] }));
    },
  ],
];

describe('community records', () => {
  it.each(loaders)('the %s loader keeps the description and reads the level as a number', async (_name, load) => {
    stubApi({ getCommunitiesWithPermission: () => answer, getChannels: () => [], getChannelUnreadBatch: () => ({}) });
    setSignedInStore({ ...initialAppData(), servers: [], serverUser: { id: 'u1', username: 'me' } });
    await load();
    const [record] = useAppStore.getState().servers;
    expect(record).toMatchObject({ id: 's1', name: '读书会', description: ' 每周一本 ', permission_level: 4 });
    expect(communityLevel(record)).toBe(4);
  });

  it('reads a level from a number or numeric text only', () => {
    expect([4, '4', ' 3 ', '', 'x', null, undefined, Number.NaN].map(levelOf)).toEqual([4, 4, 3, undefined, undefined, undefined, undefined, undefined]);
  });
});
