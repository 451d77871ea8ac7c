// The whole road from the manager's button to the refreshed local bot ids and the online report.
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';

const order = vi.hoisted(() => [] as string[]);
vi.mock('../../core/native', () => ({ invoke: vi.fn(async (cmd: string) => (order.push(cmd), cmd === 'list_agents' ? [] : undefined)) }));
vi.mock('../../core/sync', () => ({
  refreshLocalBotIds: vi.fn(async () => order.push('refreshLocalBotIds')),
  announceLocalBots: vi.fn(async () => order.push('announceLocalBots')),
}));
vi.mock('../../core/identity', () => ({ getMachineHash: async () => 'hash1', getDeviceName: async () => 'Desk' }));
vi.mock('../AvatarChangeDialog', () => ({ AvatarChangeDialog: () => null }));
vi.mock('../CategoryPicker', () => ({ CategoryPicker: () => null }));

import { BotsSection } from './BotsSection';
import { restoreApi, stubApi } from '../../core/testing/chatService';

beforeEach(() => {
  order.length = 0;
  stubApi({
    getBatchBotBindings: () => ({}),
    createBot: () => (order.push('createBot'), { bot_id: '100000001', name: 'Lumi' }),
    bindOpenClawAgent: () => order.push('bindOpenClawAgent'),
  });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

it('creates the bot, then its agent, then the binding, then refreshes this machine\'s bot ids and reports them online', async () => {
  render(<BotsSection userId="u12345" />);
  await act(async () => {});
  fireEvent.click(screen.getByText('自主创建机器人'));
  fireEvent.change(screen.getByPlaceholderText('如：小助手'), { target: { value: 'Lumi' } });
  fireEvent.change(screen.getByPlaceholderText('如：my-assistant'), { target: { value: 'lumi' } });
  fireEvent.click(screen.getByText('创建并绑定'));
  await act(async () => {});
  // The local agents are looked at first, so the new bot never takes over one of them.
  // This machine records the new agent as the account's before the service binds it; every
  // complete load of the list hands the bindings on (there are none in this answer).
  expect(order.filter((c) => c !== 'sync_openclaw_agent_owners')).toEqual([
    'list_agents', 'createBot', 'register_openclaw_agent', 'claim_openclaw_agent', 'bindOpenClawAgent', 'refreshLocalBotIds', 'announceLocalBots',
  ]);
  expect(screen.queryByTestId('create-bot-dialog')).toBeNull();
});
