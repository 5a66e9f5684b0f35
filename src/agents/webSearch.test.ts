import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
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

  it('hits come back from a results page, in order, with the form the engine expects', async () => {
    const result = (href: string, title: string, snippet: string) =>
      `<div class="result"><h2><a rel="nofollow" class="result__a" href="${href}">${title}</a></h2>\n` +
      `<a class="result__snippet" href="${href}">${snippet}</a></div>\n`;
    const bodies: string[] = [];
    const engine: Server = createServer((req, res) => {
      let body = '';
      req.on('data', (c: Buffer) => (body += c.toString()));
      req.on('end', () => {
        bodies.push(`${req.method} ${body}`);
        res.writeHead(200, { 'Content-Type': 'text/html' });
        res.end(
          result('https://a.example/', '<b>Vector</b> &amp; DBs', ' all about them ') +
            result('https://b.example/x', 'Second', '') +
            result('https://c.example/', 'Third', 'cut by n'),
        );
      });
    });
    await new Promise<void>((r) => engine.listen(0, '127.0.0.1', r));
    try {
      const { port } = engine.address() as AddressInfo;
      host = await startRealHost({
        env: { VELMAR_TEST_SEARCH_ENDPOINT: `http://127.0.0.1:${port}/html/`, NO_PROXY: '*', no_proxy: '*' },
      });
      vi.resetModules();
      const { searchWeb, renderWebResults: render } = await import('./webSearch');
      const hits = await searchWeb('  vector db  ', 2);
      expect(hits).toEqual([
        { title: 'Vector & DBs', url: 'https://a.example/', snippet: 'all about them' },
        { title: 'Second', url: 'https://b.example/x', snippet: '' },
      ]);
      expect(bodies).toEqual(['POST q=vector+db']);
      expect(render('vector db', hits)).toContain('1. **Vector & DBs**\n   https://a.example/\n   all about them');
    } finally {
      await new Promise((r) => engine.close(r));
    }
  });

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
