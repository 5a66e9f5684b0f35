import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  attachShell,
  chunkAcker,
  chunkData,
  decodeBase64,
  pacedWriter,
  PENDING_COMMAND_DELAY_MS,
  STARTING_LINE,
} from './terminalSession';
import { fakePtyHost, fakeTerminal } from './testDoubles';
import { useTerminalStore } from './useTerminalStore';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('decodeBase64', () => {
  it.each([
    ['', []],
    ['aGk=', [104, 105]],
    ['4pyT', [0xe2, 0x9c, 0x93]],
    ['/w==', [255]],
  ])('%s', (b64, bytes) => expect([...decodeBase64(b64)]).toEqual(bytes));
});

describe('chunkData', () => {
  it.each([
    ['text as it is', { id: 'p', data: '\x1b[1m✓\u0000' }, '\x1b[1m✓\u0000'],
    ['bytes that are not UTF-8 intact', { id: 'p', data_b64: '/4A=' }, new Uint8Array([0xff, 0x80])],
  ])('%s', (_, e, expected) => expect(chunkData(e)).toEqual(expected));
});

describe('chunkAcker', () => {
  it('reports the chunks parsed in one turn as one count', async () => {
    const sent: number[] = [];
    const ack = chunkAcker((n) => sent.push(n));
    ack();
    ack();
    ack();
    expect(sent).toEqual([]);
    await Promise.resolve();
    expect(sent).toEqual([3]);
    ack();
    await Promise.resolve();
    expect(sent).toEqual([3, 1]);
  });
});

describe('attachShell', () => {
  beforeEach(() => useTerminalStore.setState({ activePtyId: null, pendingCommand: null }));

  it('spawns in the root with the terminal size and shows the start-up line until output comes', async () => {
    const term = fakeTerminal(100, 30);
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    await flush();
    expect(pty.host.ptySpawn).toHaveBeenCalledWith({ cwd: '/w', cols: 100, rows: 30 });
    expect(term.text()).toBe(STARTING_LINE);
    expect(term.focus).toHaveBeenCalled();
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    expect(term.text()).toBe(STARTING_LINE);
    expect(useTerminalStore.getState().activePtyId).toBe('p1');
    pty.data('p1', '$ ');
    expect(term.text()).toBe('$ ');
  });

  it('keeps early output of its own session in order and drops that of others', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    await flush();
    pty.data('p1', 'one ');
    pty.data('other', 'NOT MINE ');
    pty.data('p1', 'two ');
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    pty.data('other', 'still not mine');
    pty.data('p1', 'three');
    expect(term.text()).toBe('one two three');
  });

  it('reports each chunk of its session as parsed once the terminal took it, early ones included', async () => {
    const parsed: (() => void)[] = [];
    const term = fakeTerminal();
    const write = term.write;
    term.write = (d, done) => {
      write(d);
      if (done) parsed.push(done);
    };
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    await flush();
    pty.data('p1', 'early');
    pty.data('other', 'not mine');
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    pty.data('p1', new Uint8Array([0xff]));
    pty.data('p1', 'late');
    expect(parsed).toHaveLength(3);
    await flush();
    expect(pty.host.ptyAck).not.toHaveBeenCalled();
    parsed.splice(0, 2).forEach((f) => f());
    await flush();
    expect(pty.host.ptyAck).toHaveBeenCalledWith('p1', 2);
    parsed.splice(0).forEach((f) => f());
    await flush();
    expect(pty.host.ptyAck).toHaveBeenLastCalledWith('p1', 1);
    expect(pty.host.ptyAck).not.toHaveBeenCalledWith('other', expect.anything());
  });

  it('joins a UTF-8 character split across two chunks', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    const check = new TextEncoder().encode('✓');
    pty.data('p1', check.slice(0, 2));
    pty.data('p1', check.slice(2));
    expect(term.text()).toBe('✓');
  });

  it.each<[number | null, string]>([
    [0, '[exit 0]'],
    [130, '[exit 130]'],
    [null, '[exit ?]'],
  ])('writes the exit line for code %s and keeps forwarding input', async (code, shown) => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    pty.exit('other', 1);
    expect(term.text()).not.toContain('[exit');
    pty.exit('p1', code);
    expect(term.text()).toContain(`\r\n\x1b[90m${shown}\x1b[0m`);
    term.type('x');
    expect(pty.host.ptyWrite).toHaveBeenCalledWith('p1', 'x');
  });

  it('forwards input and resizes to the session', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    term.type('ls\r');
    term.resize(120, 40);
    expect(pty.host.ptyWrite).toHaveBeenCalledWith('p1', 'ls\r');
    expect(pty.host.ptyResize).toHaveBeenCalledWith('p1', 120, 40);
  });

  it('keeps what is typed while the shell starts and sends it first, in order', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    term.type('e');
    term.type('cho hi\r');
    expect(pty.host.ptyWrite).not.toHaveBeenCalled();
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    term.type('ls\r');
    expect(vi.mocked(pty.host.ptyWrite).mock.calls).toEqual([
      ['p1', 'echo hi\r'],
      ['p1', 'ls\r'],
    ]);
  });

  it('writes the host error when the shell cannot start', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    attachShell(term, pty.host, '/w', useTerminalStore);
    pty.spawn.reject('no workspace open');
    await flush();
    expect(term.text()).toContain('\x1b[31m[error]\x1b[0m no workspace open');
    expect(useTerminalStore.getState().activePtyId).toBeNull();
  });

  it('tear-down unsubscribes, clears the active id and kills the session', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    const detach = attachShell(term, pty.host, '/w', useTerminalStore);
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    detach();
    expect(pty.listeners()).toBe(0);
    expect(useTerminalStore.getState().activePtyId).toBeNull();
    expect(pty.host.ptyKill).toHaveBeenCalledWith('p1');
    term.type('x');
    expect(pty.host.ptyWrite).not.toHaveBeenCalled();
  });

  it('tear-down before the host answers kills the session when it arrives', async () => {
    const term = fakeTerminal();
    const pty = fakePtyHost();
    const detach = attachShell(term, pty.host, '/w', useTerminalStore);
    await flush();
    detach();
    pty.spawn.resolve({ id: 'late' });
    await flush();
    expect(pty.host.ptyKill).toHaveBeenCalledWith('late');
    expect(useTerminalStore.getState().activePtyId).toBeNull();
  });

  it('leaves another session active when tearing down', async () => {
    const pty = fakePtyHost();
    const detach = attachShell(fakeTerminal(), pty.host, '/w', useTerminalStore);
    pty.spawn.resolve({ id: 'p1' });
    await flush();
    useTerminalStore.setState({ activePtyId: 'p2' });
    detach();
    expect(useTerminalStore.getState().activePtyId).toBe('p2');
  });

  describe('pending command', () => {
    const original = useTerminalStore.getState().runInTerminal;
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => {
      vi.useRealTimers();
      useTerminalStore.setState({ runInTerminal: original });
    });

    it('types the last command asked for 250 ms after the session attaches', async () => {
      // The store's own write goes to the host wrapper; catch it there.
      const writes: [string, string][] = [];
      useTerminalStore.setState({
        runInTerminal: (command) => {
          const id = useTerminalStore.getState().activePtyId;
          if (id === null) useTerminalStore.setState({ pendingCommand: command });
          else writes.push([id, command + '\r']);
        },
      });
      useTerminalStore.getState().runInTerminal('npm test');
      useTerminalStore.getState().runInTerminal('npm run dev');
      const pty = fakePtyHost();
      attachShell(fakeTerminal(), pty.host, '/w', useTerminalStore);
      pty.spawn.resolve({ id: 'p1' });
      await vi.advanceTimersByTimeAsync(PENDING_COMMAND_DELAY_MS - 1);
      expect(writes).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(writes).toEqual([['p1', 'npm run dev\r']]);
      expect(useTerminalStore.getState().pendingCommand).toBeNull();
    });
  });
});

describe('pacedWriter', () => {
  // An emulator that parses only when told to, the way a busy page falls behind a flood.
  function slowTerminal() {
    const queue: { data: string | Uint8Array; parsed?: () => void }[] = [];
    const shown: string[] = [];
    return {
      shown,
      queued: () => queue.reduce((n, w) => n + w.data.length, 0),
      write(data: string | Uint8Array, parsed?: () => void) {
        queue.push({ data, parsed });
      },
      parseOne() {
        const w = queue.shift();
        if (!w) return false;
        shown.push(typeof w.data === 'string' ? w.data : new TextDecoder().decode(w.data));
        w.parsed?.();
        return true;
      },
    };
  }

  it('keeps every piece of a flood, in order, with the emulator never holding more than the limit ahead', () => {
    const term = slowTerminal();
    const write = pacedWriter(term, 10);
    const pieces = Array.from({ length: 50 }, (_, i) => `${i}`.padStart(4, '-'));
    let most = 0;
    for (const [i, piece] of pieces.entries()) {
      write(i % 2 ? new TextEncoder().encode(piece) : piece);
      most = Math.max(most, term.queued());
      // The page parses one piece for every three that arrive.
      if (i % 3 === 0) term.parseOne();
    }
    while (term.parseOne()) most = Math.max(most, term.queued());
    expect(term.shown.join('')).toBe(pieces.join(''));
    // At most the limit plus the one piece that crossed it.
    expect(most).toBeLessThanOrEqual(10 + 4);
  });

  it('tells each piece when it is parsed, held-back pieces included', () => {
    const term = slowTerminal();
    const write = pacedWriter(term, 4);
    const done: string[] = [];
    for (const piece of ['aaaa', 'bb', 'cc']) write(piece, () => done.push(piece));
    expect(done).toEqual([]);
    while (term.parseOne());
    expect(done).toEqual(['aaaa', 'bb', 'cc']);
  });

  it('hands a large chunk over in slices, whole and in order, and reports it parsed after its last slice', () => {
    const term = slowTerminal();
    const sliced: (string | Uint8Array)[] = [];
    const write = term.write.bind(term);
    term.write = (data, parsed) => (sliced.push(data), write(data, parsed));
    const paced = pacedWriter(term, 1 << 20, 16);
    // A pair split at a slice edge, and bytes of a three-byte character split likewise.
    const text = `${'x'.repeat(15)}😀${'y'.repeat(30)}`;
    const bytes = new TextEncoder().encode(`${'z'.repeat(15)}€${'w'.repeat(20)}`);
    const done: string[] = [];
    paced(text, () => done.push('text'));
    paced(bytes, () => done.push('bytes'));
    expect(sliced.every((d) => d.length <= 16)).toBe(true);
    const parsedAfter: number[] = [];
    while (term.parseOne()) parsedAfter.push(done.length);
    // Each chunk is reported once, with its last slice, not before.
    expect(parsedAfter).toEqual([0, 0, 1, 1, 1, 2]);
    expect(done).toEqual(['text', 'bytes']);
    const strings = sliced.filter((d): d is string => typeof d === 'string');
    const arrays = sliced.filter((d): d is Uint8Array => typeof d !== 'string');
    expect(strings.join('')).toBe(text);
    expect(Buffer.concat(arrays)).toEqual(Buffer.from(bytes));
  });

  it('passes pieces straight through while the emulator keeps up', () => {
    const term = slowTerminal();
    const write = pacedWriter(term, 10);
    write('ab');
    write('cd');
    expect(term.queued()).toBe(4);
    term.parseOne();
    term.parseOne();
    write('ef');
    term.parseOne();
    expect(term.shown).toEqual(['ab', 'cd', 'ef']);
  });
});
