export * as deviceId from './deviceId';
export { getMachineHash, getDeviceName, getOS } from './deviceId';
