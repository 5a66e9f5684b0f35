import { afterEach } from 'vitest';

// Files that run in node have no document to render into: loading React's DOM renderer and the DOM
// matchers for each of them only costs start-up time.
if (typeof document !== 'undefined') {
  await import('@testing-library/jest-dom/vitest');
  const { cleanup } = await import('@testing-library/react');
  afterEach(() => cleanup());
}

// jsdom's Blob cannot be read as a browser's can, and node's fetch sends a Blob body only by
// reading it so: the provider adapters hand their requests to fetch as Blobs.
const BlobType = globalThis.Blob as typeof Blob | undefined;
if (BlobType && typeof BlobType.prototype.arrayBuffer !== 'function') {
  BlobType.prototype.arrayBuffer = function (this: Blob) {
    return new Promise<ArrayBuffer>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result as ArrayBuffer);
      reader.onerror = () => reject(reader.error);
      reader.readAsArrayBuffer(this);
    });
  };
  BlobType.prototype.stream = function (this: Blob) {
    const bytes = this.arrayBuffer();
    return new ReadableStream<Uint8Array>({
      async start(controller) {
        controller.enqueue(new Uint8Array(await bytes));
        controller.close();
      },
    }) as ReturnType<Blob['stream']>;
  };
}
