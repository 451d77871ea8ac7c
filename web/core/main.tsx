import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '../app/App';
import { localGateway } from './gateway';
import { isNative } from './native';
import { resumeKeptSignIn } from './session';
// The store restores its kept part from local storage as it is created, before the first render.
import './store';
import './styles.css';

// The bridge follows the native gateway events from the start; the title bar shows its state.
if (isNative()) {
  localGateway.listenForEvents().catch((error) => console.error('[Gateway] Listening failed:', error));
}

resumeKeptSignIn();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
