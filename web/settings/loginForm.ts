// The sign-in form's state: the two tabs' fields, the remembered login that fills them until the
// user edits them, and the remembered password behind a locked keyring.
import { useEffect, useState } from 'react';
import { useOpeningScope } from '../core/session';
import { loadRememberedLogin, peekRememberedPassword, unlockRememberedPassword } from './loginCredentials';
import type { LoginTab } from './loginRoad';

export function useLoginForm() {
  const [tab, setTab] = useState<LoginTab>('account');
  const [account, setAccount] = useState('');
  const [password, setPassword] = useState('');
  const [phone, setPhone] = useState('');
  const [code, setCode] = useState('');
  const [remember, setRemember] = useState(true);
  // The remembered password is behind a locked keyring: read when the user signs in.
  const [locked, setLocked] = useState(false);

  // The remembered login fills the form only until the user edits it.
  const untouched = useOpeningScope(true, 'untouched login form');
  const edited =
    <T>(set: (value: T) => void) =>
    (value: T) => {
      untouched().end();
      set(value);
    };
  useEffect(() => {
    void loadRememberedLogin().then(
      untouched().bind('remembered login', (saved) => {
        if (saved.username) setAccount(saved.username);
        setRemember(saved.remember);
        if (saved.password) setPassword(saved.password);
        setLocked(saved.locked);
      }),
    );
  }, [untouched]);

  // A keyring unlocked meanwhile (elsewhere on the desktop) fills the password when the window
  // is next focused, without asking.
  useEffect(() => {
    if (!locked) return;
    const onFocus = () => {
      void peekRememberedPassword().then(
        untouched().bind('unlocked remembered password', (saved) => {
          if (saved === null) return;
          setLocked(false);
          if (saved) setPassword(saved);
        }),
      );
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [locked, untouched]);

  // The remembered password behind a locked keyring, when the user signs in with the remembered
  // account as it was filled: the keyring asks to be unlocked now. Answers the password to use,
  // or null when the user edited the form meanwhile.
  const passwordToUse = async (): Promise<string | null> => {
    const form = untouched();
    if (tab !== 'account' || !locked || password !== '' || !form.live) return password;
    const unlocked = await unlockRememberedPassword();
    if (!form.live) return null;
    setLocked(false);
    if (unlocked) setPassword(unlocked);
    return unlocked;
  };

  return {
    tab,
    setTab,
    account,
    setAccount: edited(setAccount),
    password,
    setPassword: edited(setPassword),
    phone,
    setPhone,
    code,
    setCode,
    remember,
    setRemember: edited(setRemember),
    passwordToUse,
  };
}

export type LoginForm = ReturnType<typeof useLoginForm>;
