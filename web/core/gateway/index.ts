export * from './localGateway';
export * from './types';
export { gatewayAgentId, sessionKeyFor, turnSessionKey } from './sessions';
export { REQUEST_ANSWER_TIMEOUT_MS, GatewayNoAnswer, GatewayRefusal } from './pendingRequests';
