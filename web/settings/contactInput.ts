// What the sign-in, registration and contact forms accept as a phone number and as a code.

// A mainland mobile number.
export const PHONE_PATTERN = /^1[3-9]\d{9}$/;

// A text-message or mail code as typed: digits only, at most six.
export function codeInput(text: string): string {
  return text.replace(/\D/g, '').slice(0, 6);
}
