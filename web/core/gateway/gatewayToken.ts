// The native side answers "get_openclaw_token" with this text when the gateway's home holds no token.
export const NO_GATEWAY_TOKEN = '(未检测到)';

/** A token the native side found in the gateway's home. */
export function isDetectedGatewayToken(token: unknown): token is string {
  return typeof token === 'string' && token !== '' && token !== NO_GATEWAY_TOKEN;
}
