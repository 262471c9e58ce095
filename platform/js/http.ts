// fetch through the host's HTTP service: for addresses outside the page's own origin. The
// request is built by the browser's Request, so its cache mode and the like stay here.
import { invoke } from './core';

interface ResponseHead {
  status: number;
  statusText: string;
  headers: [string, string][];
  url: string;
  rid: number;
}

const NULL_BODY_STATUSES = new Set([101, 103, 204, 205, 304]);

function toBase64(bytes: Uint8Array): string {
  let binary = '';
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) {
    binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  }
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function abortError(): DOMException {
  return new DOMException('The request was aborted', 'AbortError');
}

export async function fetch(input: string | URL | Request, init?: RequestInit): Promise<Response> {
  const signal = init?.signal ?? (input instanceof Request ? input.signal : undefined);
  if (signal?.aborted) throw abortError();
  const request = new Request(input, init);
  const body = new Uint8Array(await request.arrayBuffer());

  const rid = await invoke<number>('plugin:http|fetch', {
    method: request.method,
    url: request.url,
    headers: Array.from(request.headers.entries()),
    data: body.byteLength > 0 ? toBase64(body) : null,
  });

  let headDone = false;
  const onAbort = () => {
    const command = headDone ? 'plugin:http|fetch_cancel_body' : 'plugin:http|fetch_cancel';
    invoke(command, { rid }).catch(() => {});
  };
  if (signal?.aborted) {
    onAbort();
    throw abortError();
  }
  signal?.addEventListener('abort', onAbort);
  try {
    const head = await invoke<ResponseHead>('plugin:http|fetch_send', { rid });
    headDone = true;
    const bytes = fromBase64(await invoke<string>('plugin:http|fetch_read_body', { rid }));
    const nullBody = NULL_BODY_STATUSES.has(head.status) || request.method === 'HEAD';
    const response = new Response(nullBody ? null : bytes, {
      status: head.status,
      statusText: head.statusText,
      headers: head.headers,
    });
    Object.defineProperty(response, 'url', { value: head.url });
    return response;
  } catch (e) {
    if (signal?.aborted) throw abortError();
    throw e;
  } finally {
    signal?.removeEventListener('abort', onAbort);
  }
}
