export * from './localGateway';
