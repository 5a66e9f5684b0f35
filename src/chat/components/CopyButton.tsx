import { useEffect, useRef, useState, type ReactNode } from 'react';

export const COPIED_MS = 1200;

/** Copies `text`; while `copied` is true the caller shows its mark. A refused copy changes nothing. */
export function CopyButton({
  text,
  title,
  className,
  children,
}: {
  text: string;
  title: string;
  className?: string;
  children(copied: boolean): ReactNode;
}) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout>>();
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), COPIED_MS);
  };
  return (
    <button type="button" title={title} className={className} onClick={() => void copy()}>
      {children(copied)}
    </button>
  );
}
