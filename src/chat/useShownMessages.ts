// The messages as the list shows them. While an answer streams, a chunk may come every few
// microseconds; rendering the list once per chunk cost more than the stream itself, so during a
// stream the list follows the store once per animation frame, and at once otherwise.
import { useEffect, useState } from 'react';
import type { ChatMessage } from './chatTypes';
import { useChatStore } from './useChatStore';

export function useShownMessages(): ChatMessage[] {
  const [messages, setMessages] = useState(() => useChatStore.getState().messages);
  useEffect(() => {
    let frame = 0;
    const take = () => {
      frame = 0;
      setMessages(useChatStore.getState().messages);
    };
    // What changed between the first render and this effect.
    take();
    const unsubscribe = useChatStore.subscribe((s, prev) => {
      if (s.messages === prev.messages && s.streaming === prev.streaming) return;
      if (s.streaming) {
        if (!frame) frame = requestAnimationFrame(take);
        return;
      }
      if (frame) cancelAnimationFrame(frame);
      take();
    });
    return () => {
      unsubscribe();
      if (frame) cancelAnimationFrame(frame);
    };
  }, []);
  return messages;
}
