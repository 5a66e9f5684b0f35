import type { ProviderOptions } from './types';

/**
 * The key and endpoint bookkeeping both vendor adapters share: a client exists only while a key
 * is set, and a new endpoint re-creates it so no request goes to the old one. Clients come from
 * vendor libraries that load on first use, so a client is a promise; a failed load surfaces in
 * the request that awaits it.
 */
export abstract class KeyedClient<Client> {
  private apiKey: string | undefined;
  private baseURL: string | undefined;
  protected client: Promise<Client> | undefined;

  constructor(apiKey?: string, options: ProviderOptions = {}) {
    this.baseURL = options.baseURL || undefined;
    if (apiKey) this.setApiKey(apiKey);
  }

  protected abstract createClient(apiKey: string, baseURL: string | undefined): Promise<Client>;

  setApiKey(key: string): void {
    this.apiKey = key;
    const client = this.createClient(key, this.baseURL);
    client.catch(() => {});
    this.client = client;
  }

  setBaseURL(url?: string): void {
    const next = url || undefined;
    if (next === this.baseURL) return;
    this.baseURL = next;
    if (this.apiKey) this.setApiKey(this.apiKey);
  }

  isConfigured(): boolean {
    return this.client !== undefined;
  }
}
