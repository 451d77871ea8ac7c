import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MACHINE_HASH, startHarness, stopHarness, type Harness } from '../testing/syncHarness';
import { settle } from '../testing/settle';
import type { ChatServiceCalls } from '../testing/chatService';

let h: Harness;
let api: ChatServiceCalls;

beforeEach(async () => {
  h = startHarness();
  api = (await import('../testing/chatService')).stubApi();
});

afterEach(stopHarness);

async function load() {
  const bots = await import('./localBots');
  await bots.localBotIdsLoaded;
  const { readLocalBotIdCache } = await import('../store');
  return { ...bots, readLocalBotIdCache };
}

describe('the saved list at start', () => {
  it.each<[string, unknown, string | null, string[], unknown]>([
    ['the settings list wins over web storage', { bot_ids: ['100000001'] }, '["100000002","100000003"]', ['100000001'], { bot_ids: ['100000001'] }],
    ['an empty settings list falls back to web storage, which is written to the settings', { bot_ids: [] }, '["100000002","100000003"]', ['100000002', '100000003'], { bot_ids: ['100000002', '100000003'] }],
    ['no settings value falls back to web storage', null, '[100000002]', ['100000002'], { bot_ids: ['100000002'] }],
    ['a settings value without a list counts as none', { bot_ids: 'x' }, null, [], { bot_ids: 'x' }],
    ['both missing leave the list empty', null, null, [], undefined],
    ['web storage that is not JSON counts as empty', null, '[oops', [], undefined],
  ])('%s', async (_case, setting, stored, expected, settingAfter) => {
    if (setting !== null) h.settings.set('bot_ids', setting);
    if (stored !== null) localStorage.setItem('local_bot_ids', stored);
    const { localBotIds, readLocalBotIdCache } = await load();
    expect(localBotIds).toEqual(expected);
    expect(readLocalBotIdCache()).toEqual(expected);
    expect(h.settings.get('bot_ids')).toEqual(settingAfter);
  });

  it('logs a web storage copy it cannot parse', async () => {
    localStorage.setItem('local_bot_ids', '[oops');
    await load();
    expect(h.logged('[ServerSync] Failed to restore localBotIds:')).toBe(true);
  });

  it('a settings store that cannot be read counts as empty', async () => {
    h.native.handlers.read_pelmar_config = () => {
      throw 'unreadable';
    };
    localStorage.setItem('local_bot_ids', '["100000002"]');
    const { localBotIds } = await load();
    expect(localBotIds).toEqual(['100000002']);
    expect(h.logged('[ServerSync] Loaded bot_ids from localStorage (fallback):')).toBe(true);
  });

  it('a refresh that ends before the saved list is read is not overridden by it', async () => {
    let answer: (value: unknown) => void = () => {};
    h.settings.set('bot_ids', { bot_ids: ['100000001'] });
    h.native.handlers.read_pelmar_config = () => new Promise((resolve) => (answer = resolve));
    api.getBots.mockResolvedValue({ devices: [{ device_id: MACHINE_HASH, bots: [{ bot_id: '100000009' }] }] });
    const bots = await import('./localBots');
    await bots.refreshLocalBotIds('u00001');
    answer({ bot_ids: ['100000001'] });
    await bots.localBotIdsLoaded;
    expect(bots.localBotIds).toEqual(['100000009']);
  });
});

describe('refresh', () => {
  it('takes the bots of the device with this machine hash and saves them', async () => {
    api.getBots.mockResolvedValue({
      devices: [
        { device_id: 'other', bots: [{ bot_id: '200000001' }] },
        { device_id: MACHINE_HASH, bots: [{ bot_id: 100000001 }, { bot_id: '100000002' }] },
      ],
    });
    const { localBotIds, refreshLocalBotIds, readLocalBotIdCache } = await load();
    const same = localBotIds;
    await refreshLocalBotIds('u00001');
    expect(api.getBots).toHaveBeenCalledWith('u00001', MACHINE_HASH);
    expect(localBotIds).toBe(same);
    expect(localBotIds).toEqual(['100000001', '100000002']);
    expect(readLocalBotIdCache()).toEqual(['100000001', '100000002']);
    expect(h.settings.get('bot_ids')).toEqual({ bot_ids: ['100000001', '100000002'] });
    expect(h.logged(`[ServerSync] Local bot IDs refreshed (machineHash=${MACHINE_HASH}):`)).toBe(true);
  });

  it.each([
    ['no device has this machine hash', { devices: [{ device_id: 'other', bots: [{ bot_id: '200000001' }] }] }],
    ['the device has no bots', { devices: [{ device_id: MACHINE_HASH }] }],
    ['the answer lists no devices', {}],
  ])('empties the list when %s', async (_case, answer) => {
    h.settings.set('bot_ids', { bot_ids: ['100000001'] });
    api.getBots.mockResolvedValue(answer);
    const { localBotIds, refreshLocalBotIds, readLocalBotIdCache } = await load();
    expect(localBotIds).toEqual(['100000001']);
    await refreshLocalBotIds('u00001');
    expect(localBotIds).toEqual([]);
    expect(readLocalBotIdCache()).toEqual([]);
    expect(h.settings.get('bot_ids')).toEqual({ bot_ids: [] });
  });

  it('that fails keeps the list', async () => {
    h.settings.set('bot_ids', { bot_ids: ['100000001'] });
    api.getBots.mockRejectedValue(new Error('network down'));
    const { localBotIds, refreshLocalBotIds } = await load();
    await expect(refreshLocalBotIds('u00001')).resolves.toBeUndefined();
    expect(localBotIds).toEqual(['100000001']);
    expect(h.logged('[ServerSync] refreshLocalBotIds failed: network down')).toBe(true);
  });
});

describe('saving', () => {
  it('writes web storage only when the settings store refuses the list', async () => {
    const { setLocalBotIds } = await load();
    await setLocalBotIds(['100000001']);
    expect(localStorage.getItem('local_bot_ids')).toBeNull();
    expect(h.logged('[ServerSync] Saved bot_ids to file: 1')).toBe(true);

    h.native.handlers.write_pelmar_config = () => {
      throw '写入配置失败: disk full';
    };
    await setLocalBotIds(['100000001', '100000002']);
    await settle();
    expect(JSON.parse(localStorage.getItem('local_bot_ids')!)).toEqual(['100000001', '100000002']);
    expect(h.logged('[ServerSync] Local bot IDs set:')).toBe(true);
  });
});
