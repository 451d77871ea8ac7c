import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';

import { IdentityGroupsManager } from './IdentityGroupsManager';
import { PermissionExplainer } from './PermissionExplainer';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';

let api: ChatServiceCalls;

const group = (id: number, name: string, extra = {}) => ({ id, name, color: '#3B82F6', ...extra });
const FIVE = [group(1, 'a'), group(2, 'b'), group(3, 'c'), group(4, 'd', { is_default_bot: true }), group(5, 'e')];
const names = () => screen.queryAllByTestId('identity-row').map((r) => r.querySelector('.identity-name')!.textContent);

async function mount() {
  render(<IdentityGroupsManager guildId="s1" />);
  await settle();
}
const openCreate = () => fireEvent.click(screen.getByText('添加身份组'));
const nameField = () => screen.getByPlaceholderText('例如：核心成员、元老...') as HTMLInputElement;
const formError = () => screen.queryByTestId('group-form-error')?.textContent ?? null;

beforeEach(() => {
  api = stubApi();
  api.getIdentityGroups.mockResolvedValue(FIVE);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  restoreApi();
  vi.restoreAllMocks();
});

describe('PermissionExplainer', () => {
  const open = () => screen.queryAllByTestId('level-box').filter((b) => b.className.includes('open')).map((b) => b.textContent!.slice(0, 8));

  it('opens with level 5, collapses it, then expands only the clicked level', () => {
    render(<PermissionExplainer />);
    const boxes = screen.getAllByTestId('level-box');
    expect(boxes.map((b) => b.querySelector('.level-number')!.textContent)).toEqual(['5 级', '4 级', '3 级', '2 级', '1 级']);
    expect(screen.getAllByTestId('level-body')).toHaveLength(1);
    expect(screen.getByText('• 可解散社团（不可逆，所有数据永久删除）')).toBeTruthy();
    fireEvent.click(within(boxes[0]).getByRole('button'));
    expect(screen.queryAllByTestId('level-body')).toHaveLength(0);
    fireEvent.click(within(boxes[2]).getByRole('button'));
    expect(screen.getAllByTestId('level-body')).toHaveLength(1);
    expect(boxes[2].textContent).toContain('无法管理社团管理员和团主');
    expect(open()).toHaveLength(1);
  });
});

describe('IdentityGroupsManager', () => {
  it('lists the groups; the default bot group can move but not be edited or deleted', async () => {
    await mount();
    expect(names()).toEqual(['a', 'b', 'c', 'd', 'e']);
    const rows = screen.getAllByTestId('identity-row');
    expect(within(rows[3]).getByText('默认')).toBeTruthy();
    expect(within(rows[3]).queryByTitle('编辑身份组')).toBeNull();
    expect(within(rows[3]).queryByTitle('删除身份组')).toBeNull();
    expect((within(rows[0]).getByTitle('上移') as HTMLButtonElement).disabled).toBe(true);
    expect((within(rows[4]).getByTitle('下移') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows the load error with a retry', async () => {
    api.getIdentityGroups.mockRejectedValueOnce(new Error('')).mockResolvedValueOnce([]);
    await mount();
    expect(screen.getByText('加载身份组失败')).toBeTruthy();
    fireEvent.click(screen.getByText('重试'));
    await settle();
    expect(screen.getByText('暂无身份组')).toBeTruthy();
  });

  it('moving the third of five up sends the new order; a refusal restores the service order', async () => {
    await mount();
    api.reorderIdentityGroups.mockRejectedValueOnce(new Error('no'));
    fireEvent.click(within(screen.getAllByTestId('identity-row')[2]).getByTitle('上移'));
    expect(names()).toEqual(['a', 'c', 'b', 'd', 'e']);
    await settle();
    expect(api.reorderIdentityGroups).toHaveBeenCalledWith('s1', ['1', '3', '2', '4', '5']);
    expect(names()).toEqual(['a', 'b', 'c', 'd', 'e']);
  });

  it.each([
    ['   ', '请输入身份组名称'],
    ['未分组', '该名称为默认身份组，不可使用'],
    ['机器人', '该名称为默认身份组，不可使用'],
    ['b', '身份组名称不可重复'],
  ])('creating %j is refused with %s', async (name, error) => {
    await mount();
    openCreate();
    fireEvent.change(nameField(), { target: { value: name } });
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    expect(formError()).toBe(error);
    expect(api.createIdentityGroup).not.toHaveBeenCalled();
    fireEvent.change(nameField(), { target: { value: name + 'x' } });
    expect(formError()).toBeNull();
  });

  it('creates with the trimmed name and colour; the next form starts fresh, a cancelled one keeps its text', async () => {
    await mount();
    openCreate();
    expect(document.activeElement).toBe(nameField());
    expect(screen.getByText('红色')).toBeTruthy();
    fireEvent.change(nameField(), { target: { value: '  B ' } });
    fireEvent.click(screen.getByTitle('绿色'));
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(api.createIdentityGroup).toHaveBeenCalledWith('s1', { name: 'B', color: '#22C55E' });
    expect(screen.queryByTestId('group-form')).toBeNull();
    expect(api.getIdentityGroups).toHaveBeenCalledTimes(2);
    openCreate();
    expect(nameField().value).toBe('');
    expect(screen.getByText('红色')).toBeTruthy();
    fireEvent.change(nameField(), { target: { value: 'keep' } });
    fireEvent.click(screen.getByTitle('紫色'));
    fireEvent.click(screen.getByTestId('group-form-backdrop'));
    openCreate();
    expect(nameField().value).toBe('keep');
    expect(screen.getByText('紫色')).toBeTruthy();
  });

  it('shows a failed creation in the form', async () => {
    api.createIdentityGroup.mockRejectedValueOnce(new Error('')).mockRejectedValueOnce(new Error('名称过长'));
    await mount();
    openCreate();
    fireEvent.change(nameField(), { target: { value: 'x' } });
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(formError()).toBe('创建失败');
    fireEvent.click(screen.getByText('确定'));
    await settle();
    expect(formError()).toBe('名称过长');
    expect(screen.getByTestId('group-form')).toBeTruthy();
  });

  it('edits a group, renaming to a reserved name is sent', async () => {
    await mount();
    fireEvent.click(within(screen.getAllByTestId('identity-row')[1]).getByTitle('编辑身份组'));
    expect(screen.getByText('修改身份组的名称和颜色。ID: 2')).toBeTruthy();
    expect(nameField().value).toBe('b');
    fireEvent.change(nameField(), { target: { value: ' 未分组 ' } });
    fireEvent.click(screen.getByText('保存'));
    await settle();
    expect(api.updateIdentityGroup).toHaveBeenCalledWith('s1', '2', { name: '未分组', color: '#3B82F6' });
    expect(screen.queryByTestId('group-form')).toBeNull();
  });

  it('shows a failed edit and refuses an empty name', async () => {
    api.updateIdentityGroup.mockRejectedValueOnce(new Error(''));
    await mount();
    fireEvent.click(within(screen.getAllByTestId('identity-row')[0]).getByTitle('编辑身份组'));
    fireEvent.change(nameField(), { target: { value: ' ' } });
    fireEvent.keyDown(nameField(), { key: 'Enter' });
    await settle();
    expect(formError()).toBe('请输入身份组名称');
    fireEvent.change(nameField(), { target: { value: 'z' } });
    fireEvent.click(screen.getByText('保存'));
    await settle();
    expect(formError()).toBe('修改失败');
  });

  it('deletes without confirmation and reloads; a failure is only logged', async () => {
    api.deleteIdentityGroup.mockRejectedValueOnce(new Error('x'));
    await mount();
    fireEvent.click(within(screen.getAllByTestId('identity-row')[0]).getByTitle('删除身份组'));
    await settle();
    expect(api.deleteIdentityGroup).toHaveBeenCalledWith('s1', '1');
    expect(console.error).toHaveBeenCalledWith('Failed to delete identity group:', expect.any(Error));
    expect(api.getIdentityGroups).toHaveBeenCalledTimes(2);
  });
});
