import { afterEach, describe, expect, it, vi } from 'vitest';
import { parseLocalBotIds, readLocalBotIdCache, writeLocalBotIdCache } from './localBotIdCache';

afterEach(() => {
  localStorage.clear();
  writeLocalBotIdCache([]);
  vi.resetModules();
});

describe('local bot id cache', () => {
  it.each([
    { text: null, ids: [] },
    { text: '["123456789","987654321"]', ids: ['123456789', '987654321'] },
    { text: '[123456789, null, {"id": 1}]', ids: ['123456789'] },
    { text: '{"bot_ids": ["123456789"]}', ids: [] },
    { text: '"123456789"', ids: [] },
    { text: '[not json', ids: [] },
  ])('parses $text', ({ text, ids }) => {
    expect(parseLocalBotIds(text)).toEqual(ids);
  });

  it('hands out and takes copies', () => {
    const ids = ['111111111'];
    writeLocalBotIdCache(ids);
    ids.push('222222222');
    const read = readLocalBotIdCache();
    read.push('333333333');
    expect(readLocalBotIdCache()).toEqual(['111111111']);
  });

  it('loads "local_bot_ids" once when the module loads', async () => {
    localStorage.setItem('local_bot_ids', '["555555555"]');
    vi.resetModules();
    const fresh = await import('./localBotIdCache');
    expect(fresh.readLocalBotIdCache()).toEqual(['555555555']);
    localStorage.setItem('local_bot_ids', '["666666666"]');
    expect(fresh.readLocalBotIdCache()).toEqual(['555555555']);
  });
});
