import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MessageItem, isWebUrl } from './MessageItem';
import { signIn, signOut } from '../core/session';
import { initialAppData, useAppStore, type ChatMessage } from '../core/store';
import { installNativeStandIn, removeNativeStandIn, type NativeStandIn } from '../core/testing/nativeStandIn';
import { settle } from '../core/testing/settle';
import { restoreApi, stubApi } from '../core/testing/chatService';

function fileMessage(url: string): ChatMessage {
  return { id: 'm1', senderId: 'u00002', senderName: 'Bob', content: `[文件: plan.pdf](${url})`, timestamp: 1, status: 'confirmed' };
}

function show(url: string) {
  render(<MessageItem message={fileMessage(url)} onContextMenu={() => {}} onImageClick={() => {}} />);
  fireEvent.click(screen.getByText('点击下载'));
}

let open: { mock: { calls: unknown[][] } };

beforeEach(() => {
  signOut();
  useAppStore.setState({ ...initialAppData() });
  stubApi({
    downloadFile: () => {
      throw new TypeError('Failed to fetch');
    },
  });
  open = vi.spyOn(window, 'open').mockImplementation(() => null);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  cleanup();
  removeNativeStandIn();
  restoreApi();
  vi.restoreAllMocks();
});

describe('file card', () => {
  it.each([
    ['https://files.test/a.pdf', true],
    ['http://127.0.0.1:8787/uploads/a.pdf', true],
    ['javascript:alert(1)', false],
    ['file:///etc/passwd', false],
    ['data:text/html,<b>x</b>', false],
    ['not a url', false],
  ])('treats %s as a web link: %s', (url, web) => {
    expect(isWebUrl(url)).toBe(web);
  });

  it('in the program, opens a link it cannot fetch through the desktop opener', async () => {
    const native: NativeStandIn = installNativeStandIn({ 'plugin:opener|open_url': () => null });
    show('https://files.test/a.pdf');
    await settle();
    expect(native.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://files.test/a.pdf' }]);
    expect(open).not.toHaveBeenCalled();
  });

  it('in a browser, opens it in a new window without an opener', async () => {
    show('https://files.test/a.pdf');
    await settle();
    expect(open).toHaveBeenCalledWith('https://files.test/a.pdf', '_blank', 'noopener,noreferrer');
  });

  it.each([
    ['answered while alice is signed in', false, 1],
    ['answered after alice signed out', true, 0],
  ])('a download %s saves the file that many times and opens nothing', async (_name, leave, saves) => {
    signIn('tok', { id: 'u00001', username: 'alice' });
    let release!: (blob: Blob) => void;
    const api = stubApi({ downloadFile: () => new Promise<Blob>((resolve) => (release = resolve)) });
    const made = vi.fn(() => 'blob:x');
    Object.assign(URL, { createObjectURL: made, revokeObjectURL: vi.fn() });
    show('https://files.test/a.pdf');
    await settle();
    expect(api.downloadFile).toHaveBeenCalledWith('https://files.test/a.pdf');
    if (leave) signOut();
    release(new Blob(['data']));
    await settle();
    expect(made).toHaveBeenCalledTimes(saves);
    expect(open).not.toHaveBeenCalled();
  });
});
