// Settings fixed when the UI is built.
import type { ProviderId } from './types';

declare const __VELMAR_PROVIDER_BASE_URL__: string | undefined;

/**
 * Keys shipped inside the UI for users who have none of their own. Kept empty: anything put
 * here would be readable by every user of the build (a test over the built assets guards it).
 */
export const FALLBACK_PROVIDER_KEYS: Readonly<Partial<Record<ProviderId, string>>> = Object.freeze({});

// Set only by test builds so the real page can talk to the loopback fake provider; release
// builds, and the unit tests, have no such constant and use the vendors' own endpoints.
const TEST_BASE_URL: string =
  typeof __VELMAR_PROVIDER_BASE_URL__ === 'string' ? __VELMAR_PROVIDER_BASE_URL__.replace(/\/+$/, '') : '';

/** The endpoint an adapter is given: none in release builds. OpenAI's paths sit under /v1. */
export function providerBaseURL(id: ProviderId, base: string = TEST_BASE_URL): string | undefined {
  if (!base) return undefined;
  return id === 'openai' ? `${base}/v1` : base;
}
