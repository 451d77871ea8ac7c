// Helpers every group of endpoint methods shares: the request core they are called on, JSON
// bodies without absent fields, and the normalisation of the service's answer shapes.
import type { RequestOptions } from '../client';
import type { CommandName } from '../../native';
import { isRecord } from '../../values';

// What an endpoint method needs of the client it is installed on.
export interface RequestCore {
  request<T = any>(path: string, options?: RequestOptions): Promise<T>;
  // A native command, settled where the client's requests are.
  invoke<T = unknown>(cmd: CommandName, args?: Record<string, unknown>): Promise<T>;
}

type Fields = Record<string, unknown>;

// A JSON body; fields whose value is undefined are left out (null is kept).
export function jsonBody(fields: Fields): string {
  const present: Fields = {};
  for (const [name, value] of Object.entries(fields)) if (value !== undefined) present[name] = value;
  return JSON.stringify(present);
}

export function post(body?: Fields): RequestOptions {
  return body === undefined ? { method: 'POST' } : { method: 'POST', body: jsonBody(body) };
}

export function put(body?: Fields): RequestOptions {
  return body === undefined ? { method: 'PUT' } : { method: 'PUT', body: jsonBody(body) };
}

export const del: RequestOptions = { method: 'DELETE' };

// The answer's `data` when it has one, else the answer itself.
export function dataOr<T = any>(answer: unknown): T {
  if (isRecord(answer) && answer.data !== undefined && answer.data !== null) return answer.data as T;
  return answer as T;
}

// The value when it is a list, else an empty list.
export function listOf<T = any>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

// The answer itself when it is a list, else the first of the named fields that holds a list.
export function listIn<T = any>(answer: unknown, ...fields: string[]): T[] {
  if (Array.isArray(answer)) return answer as T[];
  if (!isRecord(answer)) return [];
  for (const field of fields) if (Array.isArray(answer[field])) return answer[field] as T[];
  return [];
}

export function field(answer: unknown, name: string): unknown {
  return isRecord(answer) ? answer[name] : undefined;
}

export const encoded = encodeURIComponent;

// Query text built as form parameters ("a,b" becomes "a%2Cb"); absent values are left out.
export function formQuery(params: [string, string | number | undefined][]): string {
  const form = new URLSearchParams();
  for (const [name, value] of params) if (value !== undefined) form.append(name, String(value));
  return form.toString();
}

export { isRecord };
