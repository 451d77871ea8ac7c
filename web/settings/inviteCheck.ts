// The invite code's check while it is typed: a full code is checked after a pause, and a newer
// keystroke drops the check in flight, its timer and its late answer.
import { useEffect, useRef, useState } from 'react';
import { checkInviteCode, INVITE_LENGTH, type InviteValid } from './registrationRoad';

const INVITE_CHECK_DELAY_MS = 400;

export function useInviteCheck() {
  const [checking, setChecking] = useState(false);
  const [valid, setValid] = useState<InviteValid>('undecided');
  const [message, setMessage] = useState('');
  const round = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const drop = () => {
    round.current += 1;
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => drop, []);

  const reset = () => {
    drop();
    setValid('undecided');
    setMessage('');
    setChecking(false);
  };

  const check = (invite: string) => {
    const code = invite.trim().toUpperCase();
    if (code.length !== INVITE_LENGTH) return reset();
    drop();
    const mine = round.current;
    setChecking(true);
    timer.current = setTimeout(async () => {
      timer.current = null;
      const answer = await checkInviteCode(code);
      if (mine !== round.current) return;
      setValid(answer.valid);
      setMessage(answer.message);
      setChecking(false);
    }, INVITE_CHECK_DELAY_MS);
  };

  return { checking, valid, message, check, reset };
}

export type InviteCheck = ReturnType<typeof useInviteCheck>;
