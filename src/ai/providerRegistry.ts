import type { ProviderAdapter, ProviderId } from './types';

export class ProviderRegistry {
  readonly providers = new Map<ProviderId, ProviderAdapter>();

  register(provider: ProviderAdapter): this {
    // Replacing keeps the original registration order, so `available` stays stable.
    this.providers.set(provider.id, provider);
    return this;
  }

  get(id: string): ProviderAdapter {
    const p = this.providers.get(id as ProviderId);
    if (!p) throw new Error(`provider not registered: ${id}`);
    return p;
  }

  available(): ProviderAdapter[] {
    return [...this.providers.values()].filter((p) => p.isConfigured());
  }

  has(id: string): boolean {
    return this.providers.has(id as ProviderId);
  }
}

export const providerRegistry = new ProviderRegistry();
