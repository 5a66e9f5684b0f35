import { rememberSecret } from '../lib/secretMask';
import { maskedEvents } from './maskedStream';
import type { ProviderEvent, ProviderOptions, ProviderRequest } from './types';

/**
 * The key and endpoint bookkeeping both vendor adapters share: a client exists only while a key
 * is set, and a new endpoint re-creates it so no request goes to the old one. Clients come from
 * vendor libraries that load on first use, so a client is a promise; a failed load surfaces in
 * the request that awaits it. Every key set here is masked in whatever the vendor sends back.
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

  /** The vendor's events, as its library delivers them. */
  protected abstract events(request: ProviderRequest): AsyncGenerator<ProviderEvent>;

  stream(request: ProviderRequest): AsyncGenerator<ProviderEvent> {
    return maskedEvents(this.events(request));
  }

  setApiKey(key: string): void {
    rememberSecret(key);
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
