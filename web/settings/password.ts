// The password rules of registration and of a password change.

// Every character's code exactly one above the one before, or exactly one below throughout.
export function isSequentialRun(text: string): boolean {
  if (text.length <= 1) return true;
  const rising = [...Array(text.length - 1).keys()].every((i) => text.charCodeAt(i + 1) === text.charCodeAt(i) + 1);
  if (rising) return true;
  return [...Array(text.length - 1).keys()].every((i) => text.charCodeAt(i + 1) === text.charCodeAt(i) - 1);
}

// The text of the first rule the password breaks, or undefined. Lengths count UTF-16 units.
export function validatePassword(password: string): string | undefined {
  if (password.length < 6) return '密码长度至少6位';
  if (password.length > 20) return '密码长度不能超过20位';
  if (/^[0-9]+$/.test(password)) {
    if ([...password].every((c) => c === password[0])) return '密码不能为重复的数字';
    if (isSequentialRun(password)) return '密码不能为连续的数字';
  }
  return undefined;
}
