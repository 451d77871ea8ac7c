import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';

const native = vi.hoisted(() => ({ invoke: vi.fn() }));
const picker = vi.hoisted(() => ({ last: null as null | { categories: { category: string }[]; activeCategory: string; onSelect: (c: string) => void } }));

vi.mock('../../core/identity', () => ({ getMachineHash: async () => 'fetched' }));
vi.mock('../CategoryPicker', () => ({
  CategoryPicker: (p: typeof picker.last) => {
    picker.last = p;
    return <div data-testid="picker">{p!.activeCategory}</div>;
  },
}));

import { TemplateBotDialog } from './TemplateBotDialog';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { installNativeStandIn, removeNativeStandIn } from '../../core/testing/nativeStandIn';

let api: ChatServiceCalls;

const TEMPLATES = [
  { id: 1, name: '小助手', category: '办公', avatar_path: 'https://cdn.example/t/helper.png?x=1', soul_content: '# 助手\n\n- **Name:** 小助手\n职责：整理' },
  { id: 2, name: '绿叶', category: '生活', avatar_path: '/t/leaf.png' },
  { id: 3, name: 'Plain', category: '办公', avatar_path: '', soul_content: 'Just helpful.' },
];
let order: string[];
let localAgents: { id: string; name: string }[];
const nativeCalls = (cmd: string) => native.invoke.mock.calls.filter((c) => c[0] === cmd);

async function renderDialog(props: Partial<{ machineHash: string; deviceName: string }> = { machineHash: 'hash1', deviceName: 'Desk' }) {
  const onSuccess = vi.fn();
  const onClose = vi.fn();
  render(<TemplateBotDialog isOpen onClose={onClose} onSuccess={onSuccess} userId="u12345" {...props} />);
  await settle();
  return { onSuccess, onClose };
}

function pick(name: string) {
  fireEvent.click(screen.getAllByTestId('template-tile').find((t) => t.textContent?.includes(name))!);
}

const create = async () => {
  fireEvent.click(screen.getByText('创建并绑定'));
  await settle();
};

beforeEach(() => {
  api = stubApi();
  // Every command reaches the recorded native side through the real adapter.
  installNativeStandIn(new Proxy({}, { get: (_t, cmd: string) => (payload: Record<string, unknown>) => native.invoke(cmd, payload) }));
  order = [];
  api.getBotTemplates.mockReset().mockResolvedValue({ templates: TEMPLATES });
  api.getBotTemplateCategories.mockReset().mockResolvedValue([
    { category: '无模板', tips: '' },
    { category: '办公', tips: 'office' },
    { category: '生活', tips: '' },
  ]);
  api.getKnowledgeCategories.mockReset().mockResolvedValue([{ name: '办公', category: 'office-kb' }]);
  api.getKnowledgeDocs.mockReset().mockImplementation(async () => (order.push('getKnowledgeDocs'), [
    { code: 'faq', content: 'FAQ text' },
    { code: '', content: 'skipped' },
    { code: 'empty', content: '' },
    { code: 'guide', content: 'Guide text' },
  ]));
  api.uploadBotAvatar.mockReset();
  api.createBot.mockReset().mockImplementation(async () => (order.push('createBot'), { bot_id: '100000007', name: 'x' }));
  api.bindOpenClawAgent.mockReset().mockImplementation(async () => order.push('bind'));
  api.deleteBot.mockReset().mockResolvedValue(undefined);
  localAgents = [];
  native.invoke
    .mockReset()
    .mockImplementation(async (cmd: string, args?: { skillName?: string }) =>
      cmd === 'list_agents' ? localAgents : order.push(args?.skillName ? `${cmd}:${args.skillName}` : cmd),
    );
  picker.last = null;
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  removeNativeStandIn();
  vi.restoreAllMocks();
});

describe('categories and templates', () => {
  it('makes the first category with templates active when "基设" has none', async () => {
    await renderDialog();
    expect(picker.last?.categories.map((c) => c.category)).toEqual(['办公', '生活']);
    expect(picker.last?.activeCategory).toBe('办公');
    expect(screen.getAllByTestId('template-tile').map((t) => t.textContent)).toEqual(['小助手', 'PPlain']);
    act(() => picker.last!.onSelect('生活'));
    expect(screen.getAllByTestId('template-tile').map((t) => t.textContent)).toEqual(['绿叶']);
  });

  it('fills the form from a template', async () => {
    await renderDialog();
    pick('小助手');
    expect((screen.getByPlaceholderText('请输入机器人名称') as HTMLInputElement).value).toBe('小助手');
    expect((screen.getByPlaceholderText('如：xiaozhushou') as HTMLInputElement).value).toBe('xiaozhushou');
    expect((screen.getByPlaceholderText('请输入机器人的 IDENTITY 设置...') as HTMLInputElement).value).toContain('职责：整理');
  });

  it('logs a list that fails; without categories "基设" stays active and shows nothing', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    api.getBotTemplateCategories.mockRejectedValue(new Error('down'));
    await renderDialog();
    expect(error).toHaveBeenCalledWith('Failed to load template categories:', expect.any(Error));
    expect(picker.last?.activeCategory).toBe('基设');
    expect(screen.queryAllByTestId('template-tile')).toHaveLength(0);
  });
});

describe('creating from a template', () => {
  it('creates, registers with the renamed identity, writes the skills, binds, in order', async () => {
    const { onSuccess, onClose } = await renderDialog();
    pick('小助手');
    fireEvent.change(screen.getByPlaceholderText('请输入机器人名称'), { target: { value: '大助手' } });
    await create();
    expect(order).toEqual([
      'createBot',
      'register_openclaw_agent',
      'getKnowledgeDocs',
      'write_openclaw_agent_skill:faq',
      'write_openclaw_agent_skill:guide',
      'claim_openclaw_agent',
      'bind',
    ]);
    expect(api.createBot).toHaveBeenCalledWith({
      user_id: 'u12345',
      name: '大助手',
      avatar_url: '/t/helper.png',
      soul: '# 助手\n\n- **Name:** 小助手\n职责：整理',
      machine_hash: 'hash1',
      device_name: 'Desk',
      knowledge_category: 'office-kb',
    });
    expect(native.invoke).toHaveBeenCalledWith('register_openclaw_agent', {
      agentId: 'xiaozhushou',
      agentName: '大助手',
      identityContent: '# 助手\n\n- **Name:** 大助手\n职责：整理',
      account: 'u12345',
    });
    expect(api.getKnowledgeDocs).toHaveBeenCalledWith('office-kb');
    expect(native.invoke).toHaveBeenCalledWith('write_openclaw_agent_skill', { agentId: 'xiaozhushou', skillName: 'faq', content: 'FAQ text', account: 'u12345' });
    expect(api.bindOpenClawAgent).toHaveBeenCalledWith({
      agent_id: 'openclaw/xiaozhushou',
      bot_id: '100000007',
      uid: 'u12345',
      machine_hash: 'hash1',
      device_name: 'Desk',
    });
    expect(onSuccess).toHaveBeenCalled();
    expect(onClose).toHaveBeenCalled();
  });

  it('writes no skills and sends no key when no knowledge category matches', async () => {
    await renderDialog();
    act(() => picker.last!.onSelect('生活'));
    pick('绿叶');
    await create();
    expect(api.createBot.mock.calls[0][0]).not.toHaveProperty('knowledge_category');
    expect(api.createBot.mock.calls[0][0].avatar_url).toBe('/t/leaf.png');
    expect(api.getKnowledgeDocs).not.toHaveBeenCalled();
    expect(nativeCalls('register_openclaw_agent')[0][1]).toEqual({ agentId: 'lvye', agentName: '绿叶', identityContent: '# IDENTITY.md - 绿叶\n\n- **Name:** 绿叶\n', account: 'u12345' });
  });

  it('goes on to the binding after a failed skill write and a failed docs fetch', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    native.invoke.mockImplementation(async (cmd: string, args?: { skillName?: string }) => {
      if (cmd === 'list_agents') return [];
      order.push(cmd);
      if (args?.skillName === 'faq') throw '写入 skill 失败: disk full';
    });
    await renderDialog();
    pick('Plain');
    await create();
    expect(warn).toHaveBeenCalledWith('[CreateBot] Failed to write skill', 'faq', '写入 skill 失败: disk full');
    expect(native.invoke).toHaveBeenCalledWith('write_openclaw_agent_skill', { agentId: 'plain', skillName: 'guide', content: 'Guide text', account: 'u12345' });
    expect(api.bindOpenClawAgent).toHaveBeenCalled();

    cleanup();
    api.getKnowledgeDocs.mockRejectedValue(new Error('kb down'));
    await renderDialog();
    pick('Plain');
    await create();
    expect(warn).toHaveBeenCalledWith('[CreateBot] Failed to fetch knowledge docs:', expect.any(Error));
    expect(api.bindOpenClawAgent).toHaveBeenCalledTimes(2);
  });

  it('stays open after a failed binding and stops after a failed creation', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.bindOpenClawAgent.mockRejectedValueOnce(new Error('bind down'));
    const { onSuccess, onClose } = await renderDialog();
    pick('Plain');
    await create();
    expect(onSuccess).toHaveBeenCalledTimes(1);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByText('机器人已创建，但 agent 绑定失败。请稍后在「绑定openclaw agent」中手动绑定。')).toBeTruthy();

    api.createBot.mockRejectedValueOnce(new Error('配额不足'));
    native.invoke.mockClear();
    await create();
    expect(screen.getByText('配额不足')).toBeTruthy();
    expect(nativeCalls('register_openclaw_agent')).toEqual([]);
    expect(onSuccess).toHaveBeenCalledTimes(1);
  });

  it('refuses an agent id that breaks the rule', async () => {
    await renderDialog();
    pick('Plain');
    fireEvent.change(screen.getByPlaceholderText('如：xiaozhushou'), { target: { value: '-x' } });
    await create();
    expect(screen.getByText('Agent ID 只能含字母/数字/下划线/连字符，首字符须字母或数字，最长 64')).toBeTruthy();
    expect(api.createBot).not.toHaveBeenCalled();
  });

  it('shows a failed upload and keeps the avatar it had; no local picture is ever sent', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    api.uploadBotAvatar.mockRejectedValue(new Error('Upload failed'));
    await renderDialog();
    pick('小助手');
    const before = screen.getByTestId('template-avatar').querySelector('img')?.getAttribute('src');
    const file = new File(['png'], 'a.png', { type: 'image/png' });
    fireEvent.change(screen.getByTestId('template-avatar-file'), { target: { files: [file] } });
    await waitFor(() => expect(screen.getByText('头像上传失败：Upload failed')).toBeTruthy());
    expect(screen.getByTestId('template-avatar').querySelector('img')?.getAttribute('src')).toBe(before);
    await create();
    expect(api.createBot.mock.calls[0][0].avatar_url).toBe('/t/helper.png');
  });

  it('proposes and uses an agent id no local agent has', async () => {
    localAgents = [{ id: 'xiaozhushou', name: '小助手' }];
    await renderDialog();
    pick('小助手');
    expect((screen.getByPlaceholderText('如：xiaozhushou') as HTMLInputElement).value).toBe('xiaozhushou2');
    await create();
    expect(nativeCalls('register_openclaw_agent')[0][1].agentId).toBe('xiaozhushou2');
  });

  it('an upload answered after the dialog closed changes nothing in the next opening', async () => {
    vi.spyOn(console, 'debug').mockImplementation(() => {});
    let answer!: (value: { url: string }) => void;
    api.uploadBotAvatar.mockReturnValue(new Promise((resolve) => (answer = resolve)));
    const props = { onClose: vi.fn(), onSuccess: vi.fn(), userId: 'u12345' };
    const view = render(<TemplateBotDialog isOpen {...props} />);
    await settle();
    fireEvent.change(screen.getByTestId('template-avatar-file'), { target: { files: [new File(['x'], 'a.png')] } });
    fireEvent.click(screen.getByLabelText('关闭'));
    view.rerender(<TemplateBotDialog isOpen={false} {...props} />);
    view.rerender(<TemplateBotDialog isOpen {...props} />);
    await settle();
    answer({ url: '/uploads/late.png' });
    await settle();
    expect(screen.getByTestId('template-avatar').querySelector('img')).toBeNull();
    expect(console.debug).toHaveBeenCalledWith('[Session] answer to uploadBotAvatar arrived after its template bot dialog ended, dropped');
  });

  it('uses the uploaded picture path', async () => {
    api.uploadBotAvatar.mockResolvedValue({ url: '/uploads/me.png' });
    await renderDialog();
    pick('Plain');
    fireEvent.change(screen.getByTestId('template-avatar-file'), { target: { files: [new File(['x'], 'a.png')] } });
    await settle();
    await create();
    expect(api.createBot.mock.calls[0][0].avatar_url).toBe('/uploads/me.png');
  });
});
