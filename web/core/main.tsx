import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from '../settings/App';
// The store restores its kept part from local storage as it is created, before the first render.
import './store';
import './styles.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
