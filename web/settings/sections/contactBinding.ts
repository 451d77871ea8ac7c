// The state of the account page's phone and e-mail binding dialog: which one is open, and per
// contact the typed value, the code and the error shown. Closing forgets all of it.

export type ContactKind = 'phone' | 'email';

export interface ContactField {
  value: string;
  code: string;
  error: string;
}

export interface ContactBinding {
  open: ContactKind | null;
  phone: ContactField;
  email: ContactField;
}

export type ContactBindingAction =
  | { type: 'open'; kind: ContactKind }
  | { type: 'close' }
  | { type: 'edit'; kind: ContactKind; patch: Partial<ContactField> };

const EMPTY_FIELD: ContactField = { value: '', code: '', error: '' };

export const CLOSED_BINDING: ContactBinding = { open: null, phone: EMPTY_FIELD, email: EMPTY_FIELD };

export function contactBindingReducer(state: ContactBinding, action: ContactBindingAction): ContactBinding {
  switch (action.type) {
    case 'open':
      return { ...state, open: action.kind };
    case 'close':
      return CLOSED_BINDING;
    case 'edit':
      return { ...state, [action.kind]: { ...state[action.kind], ...action.patch } };
  }
}
