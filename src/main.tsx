import { fontsReady } from './bootstrap/fonts';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import App from './App';
import { FALLBACK_PROVIDER_KEYS } from './ai/buildSettings';
import { registerProviders } from './ai/routing';
import './registerFeatures';
import AppBoundary from './AppBoundary';

// Both providers exist before the first render; the bootstrap re-applies the user's keys.
registerProviders(FALLBACK_PROVIDER_KEYS);

const queryClient = new QueryClient({
  defaultOptions: { queries: { staleTime: 30_000, refetchOnWindowFocus: false, retry: 1 } },
});

// The first layout waits for the first screen's faces (a few tens of milliseconds at most, mostly
// spent while the code above was evaluated).
void fontsReady.then(() =>
  createRoot(document.getElementById('root')!).render(
    <StrictMode>
      <AppBoundary>
        <QueryClientProvider client={queryClient}>
          <App />
        </QueryClientProvider>
      </AppBoundary>
    </StrictMode>,
  ),
);
