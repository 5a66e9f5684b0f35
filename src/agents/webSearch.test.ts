import { afterEach, describe, expect, it, vi } from 'vitest';
import { startRealHost, type RealHost } from '../test/realHost';
import { parseWebCommand, renderWebResults } from './webSearch';

let host: RealHost | undefined;
afterEach(async () => {
  await host?.stop();
  host = undefined;
});

describe('parseWebCommand', () => {
  it.each([
    ['@web vector databases; compare options', { query: 'vector databases', cleanText: 'compare options' }],
    ['  @WEB   rust async  ', { query: 'rust async', cleanText: '' }],
    ['@web\nfirst line\nsecond; a; b', { query: 'first line\nsecond', cleanText: 'a; b' }],
    ['@web ; text', { query: '', cleanText: 'text' }],
    ['@web', null],
    ['@webby things', null],
    ['ask @web x', null],
  ])('%j', (input, expected) => {
    expect(parseWebCommand(input)).toEqual(expected);
  });
});

describe('renderWebResults', () => {
  it.each([
    [
      'no hits',
      [],
      '## Web search (no results)\n\nQuery: "q"\n\nThe search returned no hits. Proceed using only the workspace context + any model-internal knowledge; flag the gap in assumptions if relevant.',
    ],
    [
      'two hits, one without a snippet',
      [
        { title: 'A', url: 'https://a.example/', snippet: 'about a' },
        { title: 'B', url: 'https://b.example/', snippet: '' },
      ],
      '## Web search results for: "q"\n\n1. **A**\n   https://a.example/\n   about a\n\n2. **B**\n   https://b.example/\n',
    ],
  ])('%s', (_, hits, expected) => {
    expect(renderWebResults('q', hits)).toBe(expected);
  });
});

describe('searchWeb through the real host', () => {
  // The host's client takes proxies from the environment: a refused loopback proxy keeps the
  // search off the network and makes it fail the way an unreachable engine does.
  const offline = { https_proxy: 'http://127.0.0.1:1', HTTPS_PROXY: 'http://127.0.0.1:1', no_proxy: '', NO_PROXY: '' };

  it('a blank query answers no hits without a host call', async () => {
    host = await startRealHost({ env: offline });
    vi.resetModules();
    const { searchWeb } = await import('./webSearch');
    expect(await searchWeb('  \t ')).toEqual([]);
    expect(host.calls).toEqual([]);
  });

  it('a failure is logged as "webSearch failed" and rethrown as an error, with the query trimmed and n sent', async () => {
    host = await startRealHost({ env: offline });
    vi.resetModules();
    const { searchWeb } = await import('./webSearch');
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const failure = await searchWeb('  vector db  ', 3).catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect((failure as Error).message).toMatch(/^ddg request: /);
    expect(warn).toHaveBeenCalledWith('[warn] webSearch: webSearch failed', expect.stringMatching(/^ddg request: /));
    expect(host.calls.map((c) => [c.cmd, c.args])).toEqual([['web_search', { query: 'vector db', n: 3 }]]);
    await searchWeb('x').catch(() => undefined);
    expect(host.calls[1].args).toEqual({ query: 'x' });
  });
});
