// The password change's service calls: where a code can go, sending it, and the change by code
// or by the old password (the new one is remembered for the next sign-in).
import { apiClient } from '../../core/api';
import { rememberChangedPassword } from '../loginCredentials';

export interface Contact {
  has_phone: boolean;
  has_email: boolean;
  phone?: string;
  email?: string;
}

export const NO_CONTACT: Contact = { has_phone: false, has_email: false };

// No contact when it cannot be read.
export async function loadContact(userId: string): Promise<Contact> {
  try {
    return (await apiClient.getUserContact(userId)) ?? NO_CONTACT;
  } catch {
    return NO_CONTACT;
  }
}

export async function sendResetCode(userId: string, contact: Contact): Promise<void> {
  await apiClient.sendPasswordResetCode(userId, contact.has_phone ? 'phone' : 'email');
}

// `proof` is the code or the old password.
export async function changePassword(userId: string, proof: string, newPassword: string, byCode: boolean): Promise<void> {
  await apiClient.changePassword(userId, proof, newPassword, byCode);
  void rememberChangedPassword(newPassword);
}
