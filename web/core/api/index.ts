export { ApiClient, apiClient, REQUEST_TIMEOUT_MS, type RequestOptions } from './client';
export * from './endpoints';
