import { useEffect, useState } from 'react';
import type { Patch } from '../agents/agentOutput';
import { previewRefusals, type RefusalPreview } from './refusals';

const NOTHING: RefusalPreview = { refusals: [], none: false };

/** The refusals of `patch` while `active` (a patch still to be applied); nothing is marked until the answer. */
export function useRefusalPreview(patch: unknown, active: boolean): RefusalPreview {
  const [preview, setPreview] = useState<RefusalPreview>(NOTHING);
  useEffect(() => {
    setPreview(NOTHING);
    if (!active) return;
    let live = true;
    previewRefusals(patch as Patch).then(
      (p) => live && setPreview(p),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [patch, active]);
  return preview;
}
