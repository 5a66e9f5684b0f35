import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { removeFakeBridge } from '../test/fakeBridge';
import { entity, schemaDoc } from './schemaFixtures';
import { installArchitectHost, type ArchitectTestHost } from './testHost';

let host: ArchitectTestHost;
let m: typeof import('./SchemaExportControls') &
  typeof import('./architectServices') &
  typeof import('./useArchitectStore') &
  typeof import('../workspace/useWorkspaceStore') &
  typeof import('../ui/useToastStore');

beforeEach(async () => {
  vi.spyOn(console, 'warn').mockImplementation(() => {});
  host = installArchitectHost({ '/w/prisma/schema.prisma': 'model Legacy {\n  id Int @id\n}\n' }, ['/w']);
  vi.resetModules();
  m = {
    ...(await import('./SchemaExportControls')),
    ...(await import('./architectServices')),
    ...(await import('./useArchitectStore')),
    ...(await import('../workspace/useWorkspaceStore')),
    ...(await import('../ui/useToastStore')),
  };
  await m.useWorkspaceStore.getState().openFolder('/w');
  m.useArchitectStore.setState({ doc: schemaDoc([entity('User')]), root: '/w', loading: false });
}, 30_000);
afterEach(() => removeFakeBridge());

const toasts = () => m.useToastStore.getState().toasts.map((t) => [t.tone, t.title, t.body]);
const pathField = () => screen.getByPlaceholderText('e.g. prisma/schema.prisma') as HTMLInputElement;
const option = (label: string) => screen.getByText(label).closest('[role="option"]')!;

describe('Generate Files', () => {
  it('follows the format with its default path until the user types one', () => {
    render(<m.GenerateFilesControl />);
    fireEvent.click(screen.getByText('Generate Files'));
    expect(screen.getByRole('dialog', { name: 'Generate schema files' })).toBeInTheDocument();
    expect(pathField().value).toBe('prisma/schema.prisma');
    fireEvent.click(option('SQL migration'));
    expect(pathField().value).toBe('migrations/0001_initial_schema.sql');
    fireEvent.change(pathField(), { target: { value: 'db/mine.ts' } });
    fireEvent.click(option('Drizzle ORM'));
    expect(pathField().value).toBe('db/mine.ts');
    expect(option('Drizzle ORM')).toHaveAttribute('aria-selected', 'true');
    fireEvent.change(pathField(), { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Generate' })).toBeDisabled();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByText('Generate Files'));
    expect(pathField().value).toBe('prisma/schema.prisma');
  });

  it('posts a status card and a pending patch card to the chat, then closes', async () => {
    const cards: unknown[] = [];
    m.architectServices.chat = { appendCard: (c) => cards.push(c), conversationId: () => 'conv-1' };
    render(<m.GenerateFilesControl />);
    fireEvent.click(screen.getByText('Generate Files'));
    fireEvent.click(option('SQL migration'));
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    await vi.waitFor(() => expect(cards).toHaveLength(2));
    expect(cards[0]).toEqual({
      kind: 'status',
      data: { text: 'Architect → SQL migration → migrations/0001_initial_schema.sql', tone: 'info' },
    });
    expect(cards[1]).toMatchObject({
      kind: 'patch',
      data: {
        state: 'pending',
        patch: {
          conversationId: 'conv-1',
          origin: 'manual',
          ops: [{ kind: 'create', path: 'migrations/0001_initial_schema.sql' }],
        },
      },
    });
    expect(toasts()).toEqual([
      ['ok', 'Schema patch ready', 'Review in chat to apply migrations/0001_initial_schema.sql.'],
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(host.writes).toEqual([]);
  });

  it('keeps the dialog open and tells why when there is no chat to post to', async () => {
    render(<m.GenerateFilesControl />);
    fireEvent.click(screen.getByText('Generate Files'));
    fireEvent.click(screen.getByRole('button', { name: 'Generate' }));
    await vi.waitFor(() =>
      expect(toasts()).toEqual([
        ['danger', "Couldn't generate schema", 'The chat is not available to review the patch.'],
      ]),
    );
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });
});

describe('Sync to source', () => {
  it('posts a warning patch when models are dropped', async () => {
    const cards: { kind: string; data: { text?: string; tone?: string } }[] = [];
    m.architectServices.chat = { appendCard: (c) => cards.push(c as never), conversationId: () => 'c' };
    render(<m.SyncToSourceButton />);
    fireEvent.click(screen.getByText('Sync to source'));
    await vi.waitFor(() => expect(cards).toHaveLength(2));
    expect(cards[0].data).toEqual({
      text: 'Sync to source → prisma/schema.prisma · added 1 (User) · dropped 1 (Legacy)',
      tone: 'warn',
    });
    expect(toasts()).toEqual([['warn', 'Schema sync patch ready', 'Review in chat — 1 model will be removed.']]);
  });

  it.each([
    [
      'no schema file',
      () => host.files.delete('/w/prisma/schema.prisma'),
      ['info', 'No prisma/schema.prisma found', 'Use Generate Files to create one from the canvas.'],
    ],
    [
      'a file already in sync',
      () => host.files.set('/w/prisma/schema.prisma', 'model User {\n  id String @id @default(uuid())\n}\n'),
      ['ok', 'Schema already in sync', 'No changes to write back.'],
    ],
    ['a failing read', () => host.fail.set('read_file', 'EACCES'), ['danger', "Couldn't sync to source", 'EACCES']],
  ])('%s posts nothing and says so', async (_, arrange, toast) => {
    const cards: unknown[] = [];
    m.architectServices.chat = { appendCard: (c) => cards.push(c), conversationId: () => 'c' };
    arrange();
    render(<m.SyncToSourceButton />);
    fireEvent.click(screen.getByText('Sync to source'));
    await vi.waitFor(() => expect(toasts()).toEqual([toast]));
    expect(cards).toEqual([]);
  });
});

describe('Copy as', () => {
  it('puts the text on the clipboard and counts its pieces', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    await m.copyAs('SQL', 'sql');
    const text = (writeText.mock.calls[0] as unknown as [string])[0];
    expect(text).toContain('CREATE TABLE "user"');
    expect(toasts()).toEqual([['ok', 'Copied as SQL', `${text.split('\n').length} lines on your clipboard.`]]);
  });

  it('shows nothing when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async () => Promise.reject(new Error('denied')) },
      configurable: true,
    });
    await m.copyAs('Markdown', 'markdown');
    expect(toasts()).toEqual([]);
  });
});
