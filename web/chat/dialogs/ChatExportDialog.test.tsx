import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ChatExportDialog, countLines, fileNameSegment, utcDate } from './ChatExportDialog';
import { signIn, signOut } from '../../core/session';
import { initialAppData, useAppStore } from '../../core/store';
import { installNativeStandIn, removeNativeStandIn } from '../../core/testing/nativeStandIn';
import { settle } from '../../core/testing/settle';
import { restoreApi, stubApi, type ChatServiceCalls } from '../../core/testing/chatService';
import { serviceError } from '../../core/api';

const onClose = vi.fn();
let written: { path: string; content: string; overwrite?: boolean }[];
let existing: Set<string>;
let writeFailure: string | null;
let api: ChatServiceCalls;

function show(name = '开发') {
  return render(<ChatExportDialog channelId="ch-9" channelName={name} onClose={onClose} />);
}
const pathField = () => screen.getByPlaceholderText('~/Desktop/聊天记录.txt') as HTMLInputElement;
const exportButton = () => screen.getByText(/确认导出|导出中/).closest('button') as HTMLButtonElement;

beforeEach(() => {
  written = [];
  existing = new Set();
  writeFailure = null;
  installNativeStandIn({
    write_file: (payload) => {
      if (writeFailure) throw writeFailure;
      if (payload.overwrite === false && existing.has(String(payload.path))) throw `文件已存在: ${payload.path}`;
      written.push(payload as { path: string; content: string });
      existing.add(String(payload.path));
      return String(payload.path).replace(/^~/, '/home/test');
    },
  });
  api = stubApi({ exportChannelHistory: () => 'line one\nline two\nline three\n' });
  signOut();
  useAppStore.setState({ ...initialAppData() });
  signIn('tok-1', { id: 'u00001', username: 'alice' });
  onClose.mockReset();
});

afterEach(() => {
  cleanup();
  removeNativeStandIn();
  restoreApi();
  vi.useRealTimers();
});

describe('file names and counts', () => {
  it('takes the UTC date for the default path', () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-12-31T23:30:00Z'));
    expect(utcDate()).toBe('2026-12-31');
    show();
    expect(pathField().value).toBe('~/Desktop/开发_2026-12-31.txt');
  });

  it.each([
    ['开发', '开发'],
    ['a/b', 'a_b'],
    ['../../etc/passwd', '____etc_passwd'],
    ['..', '_'],
    ['x\\y', 'x_y'],
    ['tab\there\nline', 'tab_here_line'],
    ['v1.2', 'v1.2'],
    ['  ', '聊天记录'],
  ])('makes the channel name %j one safe file-name segment %j', (name, segment) => {
    expect(fileNameSegment(name)).toBe(segment);
  });

  it('keeps the default path inside the desktop folder for a name with separators', () => {
    show('../团队/计划');
    expect(pathField().value).toMatch(/^~\/Desktop\/__团队_计划_\d{4}-\d{2}-\d{2}\.txt$/);
  });

  it.each([
    ['a\nb\nc\n', 4],
    ['', 1],
    ['one line', 1],
  ])('counts %j as %i lines', (text, lines) => {
    expect(countLines(text)).toBe(lines);
  });
});

describe('exporting', () => {
  it('fetches the history and writes it through the native side', async () => {
    show();
    fireEvent.change(pathField(), { target: { value: '~/out/chat.txt ' } });
    fireEvent.click(exportButton());
    await settle();
    expect(api.exportChannelHistory).toHaveBeenCalledWith('ch-9');
    expect(written).toEqual([{ path: '~/out/chat.txt ', content: 'line one\nline two\nline three\n', overwrite: false }]);
    expect(screen.getByText('已保存到 /home/test/out/chat.txt （4 行）')).toBeTruthy();
    fireEvent.click(screen.getByText('完成'));
    expect(onClose).toHaveBeenCalled();
  });

  it('asks before writing over an existing file', async () => {
    existing.add('~/out/chat.txt');
    show();
    fireEvent.change(pathField(), { target: { value: '~/out/chat.txt' } });
    fireEvent.click(exportButton());
    await settle();
    expect(written).toEqual([]);
    expect(screen.getByTestId('export-overwrite').textContent).toContain('文件已存在，是否覆盖？');

    // declining writes nothing and returns to the ready face
    fireEvent.click(screen.getByText('不覆盖'));
    expect(screen.queryByTestId('export-overwrite')).toBeNull();
    expect(written).toEqual([]);
    expect(exportButton().disabled).toBe(false);

    fireEvent.click(exportButton());
    await settle();
    fireEvent.click(screen.getByText('覆盖'));
    await settle();
    expect(written).toEqual([{ path: '~/out/chat.txt', content: 'line one\nline two\nline three\n', overwrite: true }]);
    expect(screen.getByText('已保存到 /home/test/out/chat.txt（4 行）')).toBeTruthy();
  });

  it('writes an empty history as an empty file of one line', async () => {
    api.exportChannelHistory.mockResolvedValueOnce('');
    show();
    fireEvent.click(exportButton());
    await settle();
    expect(written[0].content).toBe('');
    expect(screen.getByText(/（1 行）$/)).toBeTruthy();
  });

  it.each([
    [() => Promise.reject(serviceError(403, 'forbidden')), null, 'Error: forbidden'],
    [() => Promise.reject(serviceError(500, '')), null, 'Error'],
    [() => Promise.reject(new TypeError('Failed to fetch')), null, 'TypeError: Failed to fetch'],
    [() => Promise.resolve('ok'), '写入失败: Permission denied', '写入失败: Permission denied'],
  ])('keeps the ready face with the error line on a failure', async (answer, failure, text) => {
    api.exportChannelHistory.mockImplementationOnce(answer);
    writeFailure = failure;
    show();
    fireEvent.click(exportButton());
    await settle();
    expect(screen.getByText(text)).toBeTruthy();
    expect(exportButton().disabled).toBe(false);
    expect(screen.getByText(failure ? '正在保存...' : '正在从服务器获取聊天记录...')).toBeTruthy();
  });

  it('cannot be closed while exporting and keeps the button off for a blank path', async () => {
    let release!: (text: string) => void;
    api.exportChannelHistory.mockImplementationOnce(() => new Promise<string>((resolve) => (release = resolve)));
    show();
    fireEvent.click(exportButton());
    await settle();
    expect(screen.getByText('导出中...')).toBeTruthy();
    expect(screen.queryByTestId('export-close')).toBeNull();
    fireEvent.click(screen.getByTestId('export-backdrop'));
    expect(onClose).not.toHaveBeenCalled();
    release('x');
    await settle();
    fireEvent.click(screen.getByTestId('export-backdrop'));
    expect(onClose).toHaveBeenCalled();

    cleanup();
    show();
    fireEvent.change(pathField(), { target: { value: '   ' } });
    expect(exportButton().disabled).toBe(true);
  });

  it.each([
    ['the dialog closed', () => cleanup()],
    ['alice signed out', () => signOut()],
  ])('a history answered after %s writes nothing and shows nothing', async (_name, leave) => {
    let release!: (text: string) => void;
    api.exportChannelHistory.mockImplementationOnce(() => new Promise<string>((resolve) => (release = resolve)));
    show();
    fireEvent.click(exportButton());
    await settle();
    expect(api.exportChannelHistory).toHaveBeenCalledTimes(1);
    act(leave);
    release('alice history\n');
    await settle();
    expect(written).toEqual([]);
    expect(screen.queryByText(/已保存到/)).toBeNull();
    expect(screen.queryByText(/Error/)).toBeNull();
  });
});
