import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { BusyButton } from './BusyButton';
import { useBusy } from '../../core/busy';

afterEach(cleanup);

function deferred<T = void>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

describe('BusyButton', () => {
  it('is busy from the press until the answer and ignores presses meanwhile', async () => {
    const answer = deferred();
    const work = vi.fn(() => answer.promise);
    render(
      <BusyButton onPress={work} busyText="保存中...">
        保存
      </BusyButton>,
    );
    const button = screen.getByRole('button');
    fireEvent.click(button);
    fireEvent.click(button);
    expect(work).toHaveBeenCalledTimes(1);
    expect(button.textContent).toBe('保存中...');
    expect((button as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve());
    expect(button.textContent).toBe('保存');
    expect((button as HTMLButtonElement).disabled).toBe(false);
    fireEvent.click(button);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it('stays as it was for work that answers at once, so a menu entry that only opens a panel leaves the panel choosable', () => {
    const work = vi.fn(() => 'opened');
    render(<BusyButton onPress={work}>更改权限</BusyButton>);
    const button = screen.getByRole('button') as HTMLButtonElement;
    fireEvent.click(button);
    expect(button.disabled).toBe(false);
    expect(button.getAttribute('aria-busy')).toBe('false');
    fireEvent.click(button);
    expect(work).toHaveBeenCalledTimes(2);
  });

  it('shows a failure beside the button and clears it at the next press', async () => {
    const answers = [deferred(), deferred()];
    let call = 0;
    render(<BusyButton onPress={() => answers[call++].promise}>发送</BusyButton>);
    fireEvent.click(screen.getByRole('button'));
    await act(async () => answers[0].reject(new Error('服务器忙')));
    expect(screen.getByRole('alert').textContent).toBe('服务器忙');
    fireEvent.click(screen.getByRole('button'));
    expect(screen.queryByRole('alert')).toBeNull();
    await act(async () => answers[1].resolve());
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('shares its busy state with another way to start the same work', async () => {
    const answer = deferred();
    const work = vi.fn(() => answer.promise);
    function Form() {
      const busy = useBusy();
      return (
        <>
          <input data-testid="field" onKeyDown={(e) => e.key === 'Enter' && busy.press(work)} />
          <BusyButton busy={busy} onPress={work}>
            创建
          </BusyButton>
        </>
      );
    }
    render(<Form />);
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button'));
    fireEvent.keyDown(screen.getByTestId('field'), { key: 'Enter' });
    expect(work).toHaveBeenCalledTimes(1);
    await act(async () => answer.resolve());
    expect((screen.getByRole('button') as HTMLButtonElement).disabled).toBe(false);
  });

  it('stays disabled while its own condition says so', () => {
    const work = vi.fn();
    render(
      <BusyButton onPress={work} disabled>
        确定
      </BusyButton>,
    );
    fireEvent.click(screen.getByRole('button'));
    expect(work).not.toHaveBeenCalled();
  });
});
