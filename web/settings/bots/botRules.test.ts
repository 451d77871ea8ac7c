import { afterEach, describe, expect, it } from 'vitest';
import { API_BASE_URL } from '../../core/service/config';
import {
  agentAccountOf,
  agentIdFromName,
  bindingCounts,
  composeIdentity,
  currentDeviceKey,
  displayLocalAvatar,
  extractIdentityName,
  freeAgentId,
  groupDevices,
  isValidAgentId,
  newestFirst,
  sanitizeAgentId,
} from './botRules';

afterEach(() => localStorage.clear());

describe('agent id rule', () => {
  it.each([
    ['a', true],
    ['xiaozhushou', true],
    ['Sales_Bot-2', true],
    ['9lives', true],
    ['A'.repeat(64), true],
    ['a'.repeat(65), false],
    ['-lead', false],
    ['_lead', false],
    ['', false],
    ['has space', false],
    ['dot.ted', false],
    ['小助手', false],
    ['a/b', false],
  ])('%j valid: %s', (id, valid) => {
    expect(isValidAgentId(id)).toBe(valid);
  });

  it.each([
    ['小助手 bot.v1', 'botv1'],
    ['a_b-C 9', 'a_b-C9'],
    ['../etc', 'etc'],
    ['', ''],
  ])('field keeps only letters, digits, _ and - of %j', (typed, kept) => {
    expect(sanitizeAgentId(typed)).toBe(kept);
  });
});

describe('agentIdFromName', () => {
  it.each([
    ['小助手', 'xiaozhushou'],
    ['绿叶', 'lvye'],
    ['Sales助手', 'saleszhushou'],
    ['！？。', ''],
    ['', ''],
    ['小 A-1', 'xiaoa-1'],
  ])('%j gives %j', (name, id) => {
    expect(agentIdFromName(name)).toBe(id);
  });
});

describe('composeIdentity', () => {
  it.each([
    ['', 'Ann', '# IDENTITY.md - Ann\n\n- **Name:** Ann\n'],
    ['   \n ', 'Ann', '# IDENTITY.md - Ann\n\n- **Name:** Ann\n'],
    ['# Me\n\n- **Name:** Old\nrole: x\n- **Name:** Second', 'New', '# Me\n\n- **Name:** New\nrole: x\n- **Name:** Second'],
    ['# Heading\n\nBody text\n', 'Ann', '# Heading\n\n- **Name:** Ann\nBody text'],
    ['Just a persona.', 'Ann', '- **Name:** Ann\n\nJust a persona.'],
    ['# Heading\nno blank line', 'Ann', '- **Name:** Ann\n\n# Heading\nno blank line'],
  ])('%j with %j', (text, name, expected) => {
    expect(composeIdentity(text, name)).toBe(expected);
  });
});

describe('extractIdentityName', () => {
  it.each([
    ['', ''],
    ['# X\n\n- **Name:**  Lumi  \n', 'Lumi'],
    ['-   **名字:** 小蓝\n', '小蓝'],
    ['**Name:** Bold\n', 'Bold'],
    ['**名字:** 粗体\n', '粗体'],
    ['NAME: Upper\n', 'Upper'],
    ['名字: 直接\n', '直接'],
    // the earlier pattern wins even when a later one comes first in the text
    ['name: plain\n- **Name:** Listed\n', 'Listed'],
    ['nothing here\nrole: helper', ''],
  ])('%j gives %j', (text, name) => {
    expect(extractIdentityName(text)).toBe(name);
  });
});

describe('avatars', () => {
  it.each([
    ['https://cdn.example/a.png', 'https://cdn.example/a.png'],
    ['/uploads/a.png', `${API_BASE_URL}/uploads/a.png`],
    ['data:image/png;base64,AAA', 'data:image/png;base64,AAA'],
    ['', ''],
  ])('display form of %j', (value, shown) => {
    expect(displayLocalAvatar(value)).toBe(shown);
  });
});

describe('freeAgentId', () => {
  it.each([
    ['lumi', [], 'lumi'],
    ['lumi', ['lumi'], 'lumi2'],
    ['Lumi', ['lumi', 'lumi2', 'lumi3'], 'Lumi4'],
    // As long as a new agent's id may be.
    ['a'.repeat(58), ['a'.repeat(58)], 'a'.repeat(57) + '2'],
    ['', ['x'], ''],
  ])('%j among %j gives %j', (id, taken, free) => {
    expect(freeAgentId(id as string, new Set(taken as string[]))).toBe(free);
  });
});

describe('groupDevices', () => {
  it('puts every group of this machine first and labels devices', () => {
    const { groups, allBots, deviceOf } = groupDevices(
      [
        { device_id: 'other', device_name: 'Laptop', machine_status: 'online', bots: [{ bot_id: '111111111' }] },
        { device_id: 'hash1', device_name: 'Desk', bots: [{ bot_id: '222222222' }] },
        { device_id: 'elsewhere', bots: [] },
        { device_name: 'NoId', bots: [{ bot_id: '333333333' }] },
      ],
      'hash1',
    );
    expect(groups.map((g) => [g.deviceId, g.deviceName, g.isCurrent])).toEqual([
      ['hash1', '本机 · Desk', true],
      ['hash1', '本机 · NoId', true],
      ['other', 'Laptop', false],
      ['elsewhere', '其他设备', false],
    ]);
    expect(allBots.map((b) => b.bot_id)).toEqual(['111111111', '222222222', '333333333']);
    expect(deviceOf).toEqual({ '111111111': 'other', '222222222': 'hash1', '333333333': 'hash1' });
  });

  it('counts a device recorded as "__current__" as this machine', () => {
    const { groups } = groupDevices([{ device_id: 'x', bots: [] }, { device_id: '__current__', device_name: 'A', bots: [] }], 'hash1');
    expect(groups.map((g) => g.deviceName)).toEqual(['本机 · A', '其他设备']);
  });

  it('uses the stored hash, else "__current__", as the key', () => {
    expect(currentDeviceKey('given')).toBe('given');
    expect(currentDeviceKey()).toBe('__current__');
    localStorage.setItem('machine_hash', 'stored');
    expect(currentDeviceKey('')).toBe('stored');
  });

  it('orders bots newest first', () => {
    const bots = newestFirst([
      { bot_id: 'a', create_time: '2024-01-01T00:00:00Z' },
      { bot_id: 'b', create_time: '2025-06-01T00:00:00Z' },
      { bot_id: 'c' },
    ]);
    expect(bots.map((b) => b.bot_id)).toEqual(['b', 'a', 'c']);
  });
});

describe('bindings', () => {
  it.each([
    [{ bound: true, agent_id: 'openclaw/a' }, true],
    [{ bound: true, agent_id: 'openclaw/a', device_id: '' }, true],
    [{ bound: true, agent_id: 'openclaw/a', device_id: 'hash1' }, true],
    [{ bound: true, agent_id: 'openclaw/a', device_id: '__current__' }, true],
    [{ bound: true, agent_id: 'openclaw/a', device_id: 'other' }, false],
    [{ bound: false, agent_id: 'openclaw/a' }, false],
    [{ bound: true, agent_id: '' }, false],
    [null, false],
  ])('%j counts for this machine: %s', (binding, counts) => {
    expect(bindingCounts(binding, 'hash1')).toBe(counts);
  });

  it('keeps an account that already has the prefix', () => {
    expect(agentAccountOf('openclaw/main')).toBe('openclaw/main');
    expect(agentAccountOf('main')).toBe('openclaw/main');
  });
});
