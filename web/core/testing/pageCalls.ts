// A stand-in for the API client in page tests: the page's calls go to `calls`, while the session
// (its token and the plain request that carries it) stays the real client's.
import type { ApiClient } from '../api/client';

const SESSION = new Set<PropertyKey>(['token', 'setToken', 'clearToken', 'request']);

export function pageCallsOnly(calls: object, real: ApiClient): ApiClient {
  const client: ApiClient = new Proxy(calls, {
    get(target, key) {
      // The calls bound to a scope (a dialog, a form) go to the same stand-ins.
      if (key === 'in') return () => client;
      if (!SESSION.has(key)) return Reflect.get(target, key);
      const value: unknown = Reflect.get(real, key);
      return typeof value === 'function' ? value.bind(real) : value;
    },
  }) as ApiClient;
  return client;
}
