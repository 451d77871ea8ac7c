// Lets the work that is already due run to its next real wait: pending promise callbacks, timers
// due now (fake or real) and the React updates they cause. It never waits for an answer that is
// still outstanding; a test that needs one waits for the state it asserts.
import { vi } from 'vitest';
import { act } from '@testing-library/react';

export async function settle(): Promise<void> {
  await act(async () => {
    if (vi.isFakeTimers()) await vi.advanceTimersByTimeAsync(0);
    else await new Promise<void>((resolve) => setTimeout(resolve, 0));
  });
}
