import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, render, screen } from '@testing-library/react';
import { App } from './App';
import { appInfo } from '../core/appInfo';
import pkg from '../package.json';

afterEach(cleanup);

describe('App', () => {
  it('shows the product name and the version of the build', () => {
    render(<App />);
    expect(screen.getByText('pelmar')).toBeTruthy();
    expect(screen.getByText('澜贝')).toBeTruthy();
    expect(screen.getByTestId('app-version').textContent).toBe('v1.4.0');
    expect(appInfo.version).toBe(pkg.version);
  });

  it('loads the workspace placeholder on demand', { timeout: 20000 }, async () => {
    render(<App />);
    expect(screen.queryByTestId('workspace')).toBeNull();
    const workspace = await screen.findByTestId('workspace', {}, { timeout: 15000 });
    expect(workspace.textContent).toContain('工作区即将到来');
  });

  it('uses the title-bar avatar from the page root', () => {
    const { container } = render(<App />);
    expect(container.querySelector('.chat-titlebar img')?.getAttribute('src')).toBe('/pelmaravatar.png');
  });
});
