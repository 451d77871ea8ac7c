export { ApiClient, apiClient, REQUEST_TIMEOUT_MS, type RequestOptions } from './client';
export { serviceError, serviceFailureOf, type ServiceFailure } from './serviceError';
export * from './endpoints';
