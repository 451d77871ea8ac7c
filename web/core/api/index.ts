export { ApiClient, apiClient, REQUEST_TIMEOUT_MS, serviceError, serviceFailureOf, type RequestOptions, type ServiceFailure } from './client';
export * from './endpoints';
