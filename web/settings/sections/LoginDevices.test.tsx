import { describe, expect, it } from 'vitest';
import { Cpu, Laptop, Monitor, Smartphone } from 'lucide-react';
import { deviceIconOf, isCurrentSession, sessionName } from './LoginDevices';
import type { LoginSession } from '../../core/api';

describe('deviceIconOf', () => {
  it.each([
    ['WiNdOwS 11', Monitor],
    ['macOS 14', Monitor],
    ['Darwin', Monitor],
    ['Ubuntu 24.04', Cpu],
    ['debian', Cpu],
    ['Android 14', Smartphone],
    ['iPhone', Smartphone],
    ['', Laptop],
    [undefined, Laptop],
    ['FreeBSD', Laptop],
  ])('%s', (text, icon) => {
    expect(deviceIconOf(text)).toBe(icon);
  });
});

describe('sessions', () => {
  it.each([
    [{ device_name: 'a', device: 'b' }, 'a'],
    [{ device: 'b' }, 'b'],
    [{}, '未知设备'],
  ])('name of %j is %s', (session, name) => {
    expect(sessionName({ id: 's', ...session } as LoginSession)).toBe(name);
  });

  it.each([
    [{ machine_hash: 'h' }, { machineHash: 'h', os: '', deviceName: '' }, true],
    [{ machine_hash: 'h' }, null, false],
    [{ machine_hash: 'x', is_current: true }, null, true],
    [{ machine_hash: 'x' }, { machineHash: 'h', os: '', deviceName: '' }, false],
  ])('%j with %j is current: %s', (session, info, current) => {
    expect(isCurrentSession({ id: 's', ...session }, info)).toBe(current);
  });
});
