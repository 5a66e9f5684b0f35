import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ChatMessage } from '../chatTypes';
import { useChatStore } from '../useChatStore';
import type { ChatCardHandlers as CardHandlers } from '../cardHandlers';
import { MessageBubble } from './MessageBubble';
import { MessageList } from './MessageList';

const handlers: CardHandlers = {
  onApprovePlan: vi.fn(),
  onRejectPlan: vi.fn(),
  onApplyPatch: vi.fn(),
  onRejectPatch: vi.fn(),
  onRevertCheckpoint: vi.fn(),
  onExplainFailure: vi.fn(),
  onPickDebugFix: vi.fn(),
};

const XSS = '<img src=x onerror="window.__pwned=1">';

afterEach(() => {
  vi.useRealTimers();
  useChatStore.getState().reset();
});

describe('MessageList', () => {
  it('shows the three-line note for an empty conversation', () => {
    render(<MessageList messages={[]} handlers={handlers} />);
    expect(screen.getByText('Auto Mode')).toBeInTheDocument();
    expect(screen.getByText('Plan reviews & reasons · Execute writes the code')).toBeInTheDocument();
    expect(screen.getByText('/plan <goal>').tagName).toBe('CODE');
  });

  it('sends cards to their card and texts to bubbles; an unknown kind renders nothing', () => {
    const messages = [
      { id: 'u', role: 'user', content: 'hello' },
      { id: 's', role: 'assistant', content: '', card: { kind: 'status', data: { text: 'working', tone: 'ok' } } },
      { id: 'x', role: 'assistant', content: '', card: { kind: 'mystery', data: { text: 'never' } } },
      { id: 'n', role: 'assistant', content: '', card: null },
    ] as unknown as ChatMessage[];
    render(<MessageList messages={messages} handlers={handlers} />);
    expect(screen.getByTestId('user-message')).toHaveTextContent('hello');
    expect(screen.getByTestId('status-card')).toHaveTextContent('working');
    expect(screen.queryByText('never')).toBeNull();
  });

  it('scrolls to the bottom on every change of the messages', () => {
    const heights = vi.spyOn(HTMLElement.prototype, 'scrollHeight', 'get').mockReturnValue(900);
    const { rerender } = render(
      <MessageList messages={[{ id: 'a', role: 'user', content: 'a' }]} handlers={handlers} />,
    );
    const list = screen.getByTestId('message-list');
    expect(list.scrollTop).toBe(900);
    list.scrollTop = 0;
    heights.mockReturnValue(1400);
    rerender(
      <MessageList
        messages={[
          { id: 'a', role: 'user', content: 'a' },
          { id: 'b', role: 'assistant', content: 'b' },
        ]}
        handlers={handlers}
      />,
    );
    expect(list.scrollTop).toBe(1400);
  });
});

describe('MessageBubble', () => {
  it.each([
    ['anthropic', 'Plan'],
    ['openai', 'Execute'],
    ['mystery', 'AI'],
  ])('labels a %s answer "%s"', (provider, label) => {
    render(<MessageBubble message={{ id: 'a', role: 'assistant', content: 'x', provider } as ChatMessage} />);
    expect(screen.getByText(label)).toBeInTheDocument();
  });

  it('renders nothing for an empty assistant message that is not thinking', () => {
    const { container } = render(<MessageBubble message={{ id: 'a', role: 'assistant', content: '' }} />);
    expect(container).toBeEmptyDOMElement();
  });

  it('shows a restored answer with phase "done" as its text with the provider line', () => {
    render(
      <MessageBubble
        message={{
          id: 'a',
          role: 'assistant',
          content: 'line 1\nline 2',
          provider: 'anthropic',
          phase: 'done',
          streamingAgent: 'planner',
        }}
      />,
    );
    expect(screen.getByText('Plan')).toBeInTheDocument();
    expect(screen.getByTestId('message-text').textContent).toBe('line 1\nline 2');
  });

  it('a restored message still marked thinking reads "Thinking…"', () => {
    render(
      <MessageBubble
        message={{ id: 'a', role: 'assistant', content: '', phase: 'thinking', streamingAgent: 'planner' }}
      />,
    );
    expect(screen.getByRole('status')).toHaveAccessibleName('Thinking…');
  });

  it('follows the buffer: thinking, then researching at 3,000 ms, drafting at 7,000 ms', () => {
    vi.useFakeTimers();
    act(() => useChatStore.getState().beginAssistant('anthropic', 'm', 'planner'));
    const message = () => useChatStore.getState().messages[0];
    render(<MessageBubble message={message()} />);
    expect(screen.getByRole('status')).toHaveAccessibleName('Thinking…');
    act(() => void vi.advanceTimersByTime(3000));
    expect(screen.getByRole('status')).toHaveAccessibleName('Researching the codebase…');
    act(() => void vi.advanceTimersByTime(4000));
    expect(screen.getByRole('status')).toHaveAccessibleName('Drafting the response…');
  });

  it('shows model text as text, never as markup', () => {
    const { container } = render(
      <MessageBubble message={{ id: 'a', role: 'assistant', content: XSS, provider: 'openai' }} />,
    );
    expect(container.querySelector('img')).toBeNull();
    expect(screen.getByTestId('message-text').textContent).toBe(XSS);
    render(<MessageBubble message={{ id: 'b', role: 'user', content: XSS }} />);
    expect(screen.getByTestId('user-message').querySelector('img')).toBeNull();
  });

  it('shows a content that is not text as its JSON text', () => {
    render(<MessageBubble message={{ id: 'a', role: 'assistant', content: { x: 1 } } as unknown as ChatMessage} />);
    expect(screen.getByTestId('message-text')).toHaveTextContent('{"x":1}');
  });
});
