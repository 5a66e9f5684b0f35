// A loopback stand-in for the two AI vendors' HTTP APIs, speaking their documented streaming
// formats, so that the vendors' own client libraries can be pointed at it. Plain JavaScript so
// that both Vitest and the end-to-end tests (plain Node) can import it.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The two vendor endpoints it serves; anything else is answered 404 in the vendor's format. */
export const ROUTES = {
  'POST /v1/messages': 'anthropic',
  'POST /v1/chat/completions': 'openai',
};

// Headers the SDKs read from a response; a page can only see them when they are exposed.
const EXPOSED = ['request-id', 'x-request-id', 'retry-after', 'retry-after-ms', 'x-should-retry'];
const RETRYABLE = (status) => status === 408 || status === 409 || status === 429 || status >= 500;

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-expose-headers': EXPOSED.join(', '),
    vary: 'Origin',
  };
}

const encodeFrame = (frame) => {
  if ('comment' in frame) return `: ${frame.comment}\n\n`;
  const data = typeof frame.data === 'string' ? frame.data : JSON.stringify(frame.data);
  return `${frame.event ? `event: ${frame.event}\n` : ''}data: ${data}\n\n`;
};

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---------------------------------------------------------------------------------------------
// Anthropic Messages API

let sequence = 0;
const nextId = (prefix) => `${prefix}${(++sequence).toString(36).padStart(6, '0')}`;

/** Cuts a text into pieces of at most `size` characters (a stream's deltas). */
export function splitText(text, size = 4) {
  const out = [];
  for (let i = 0; i < text.length; i += size) out.push(text.slice(i, i + size));
  return out.length ? out : [''];
}

/**
 * The full event sequence of one streamed message: message_start, a ping, each block's
 * start / deltas / stop, message_delta with the stop reason and usage, message_stop.
 */
export function anthropicFrames({
  blocks = [{ type: 'text', text: 'Hello.' }],
  model = 'claude-test',
  stopReason,
  usage = {},
  ping = true,
} = {}) {
  const u = { input_tokens: 10, output_tokens: 5, ...usage };
  const frames = [
    {
      event: 'message_start',
      data: {
        type: 'message_start',
        message: {
          id: nextId('msg_'),
          type: 'message',
          role: 'assistant',
          model,
          content: [],
          stop_reason: null,
          stop_sequence: null,
          usage: {
            input_tokens: u.input_tokens,
            output_tokens: 1,
            cache_read_input_tokens: u.cache_read_input_tokens ?? 0,
            cache_creation_input_tokens: u.cache_creation_input_tokens ?? 0,
          },
        },
      },
    },
  ];
  if (ping) frames.push({ event: 'ping', data: { type: 'ping' } });
  blocks.forEach((block, index) => {
    if (block.type === 'text') {
      frames.push({ event: 'content_block_start', data: { type: 'content_block_start', index, content_block: { type: 'text', text: '' } } });
      for (const text of block.pieces ?? splitText(block.text)) {
        frames.push({ event: 'content_block_delta', data: { type: 'content_block_delta', index, delta: { type: 'text_delta', text } } });
      }
    } else {
      const json = JSON.stringify(block.input ?? {});
      frames.push({
        event: 'content_block_start',
        data: { type: 'content_block_start', index, content_block: { type: 'tool_use', id: block.id ?? nextId('toolu_'), name: block.name, input: {} } },
      });
      for (const partial_json of block.pieces ?? splitText(json, 7)) {
        frames.push({ event: 'content_block_delta', data: { type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json } } });
      }
    }
    frames.push({ event: 'content_block_stop', data: { type: 'content_block_stop', index } });
  });
  const stop = stopReason !== undefined ? stopReason : blocks.some((b) => b.type === 'tool_use') ? 'tool_use' : 'end_turn';
  frames.push({
    event: 'message_delta',
    data: { type: 'message_delta', delta: { stop_reason: stop, stop_sequence: null }, usage: { output_tokens: u.output_tokens } },
  });
  frames.push({ event: 'message_stop', data: { type: 'message_stop' } });
  return frames;
}

/** An Anthropic error body: {type "error", error {type, message}}. */
export const anthropicErrorBody = (type, message) => ({ type: 'error', error: { type, message } });

const ANTHROPIC_ERROR_TYPES = {
  400: 'invalid_request_error',
  401: 'authentication_error',
  403: 'permission_error',
  404: 'not_found_error',
  413: 'request_too_large',
  429: 'rate_limit_error',
  500: 'api_error',
  529: 'overloaded_error',
};

export const anthropic = {
  frames: anthropicFrames,
  /** A complete streamed answer. */
  stream: (options = {}, reply = {}) => ({ type: 'sse', frames: anthropicFrames(options), ...reply }),
  text: (text, options = {}) => ({ type: 'sse', frames: anthropicFrames({ ...options, blocks: [{ type: 'text', text }] }) }),
  /** An HTTP error answer in the vendor's format; `extra` members are merged into the body. */
  error: (status, message = 'error', { type = ANTHROPIC_ERROR_TYPES[status] ?? 'api_error', extra = {}, headers } = {}) => ({
    type: 'json',
    status,
    body: { ...anthropicErrorBody(type, message), ...extra },
    headers,
  }),
  /** A stream that starts well and then reports an error event (the vendor's mid-stream overload). */
  midStreamError: (options = {}, { keep = 4, type = 'overloaded_error', message = 'Overloaded' } = {}) => ({
    type: 'sse',
    frames: [...anthropicFrames(options).slice(0, keep), { event: 'error', data: anthropicErrorBody(type, message) }],
  }),
  /** A stream whose HTTP body ends cleanly after `keep` frames, without message_delta / message_stop. */
  earlyClose: (options = {}, { keep = 4 } = {}) => ({ type: 'sse', frames: anthropicFrames(options).slice(0, keep) }),
};

// ---------------------------------------------------------------------------------------------
// OpenAI Chat Completions API

/**
 * The chunks of one streamed completion: a role chunk, content deltas, indexed tool-call deltas
 * (id and name in the first delta of each call, argument text spread over the rest), a chunk
 * with the finish reason, the usage chunk (no choices) and `[DONE]`.
 */
export function openaiFrames({
  text = 'Hello.',
  pieces,
  toolCalls = [],
  model = 'gpt-test',
  finishReason,
  usage = {},
  includeUsage = true,
  done = true,
} = {}) {
  const id = nextId('chatcmpl-');
  const created = 1700000000;
  const chunk = (delta, finish_reason = null) => ({
    data: { id, object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, logprobs: null, finish_reason }] },
  });
  const frames = [chunk({ role: 'assistant', content: '', refusal: null })];
  if (pieces || text) for (const content of pieces ?? splitText(text)) frames.push(chunk({ content }));
  for (const call of toolCalls) {
    const index = call.index ?? toolCalls.indexOf(call);
    const args = call.argumentPieces ?? splitText(call.arguments ?? JSON.stringify(call.input ?? {}), 7);
    frames.push(
      chunk({ tool_calls: [{ index, id: call.id ?? nextId('call_'), type: 'function', function: { name: call.name, arguments: '' } }] }),
    );
    for (const a of args) frames.push(chunk({ tool_calls: [{ index, function: { arguments: a } }] }));
  }
  frames.push(chunk({}, finishReason ?? (toolCalls.length ? 'tool_calls' : 'stop')));
  if (includeUsage) {
    const u = { prompt_tokens: 10, completion_tokens: 5, ...usage };
    frames.push({
      data: { id, object: 'chat.completion.chunk', created, model, choices: [], usage: { ...u, total_tokens: u.prompt_tokens + u.completion_tokens } },
    });
  }
  if (done) frames.push({ data: '[DONE]' });
  return frames;
}

/** An OpenAI error body: {error {message, type, param, code}}. */
export const openaiErrorBody = (message, { type = 'api_error', code = null, param = null } = {}) => ({
  error: { message, type, param, code },
});

export const openai = {
  frames: openaiFrames,
  stream: (options = {}, reply = {}) => ({ type: 'sse', frames: openaiFrames(options), ...reply }),
  text: (text, options = {}) => ({ type: 'sse', frames: openaiFrames({ ...options, text }) }),
  error: (status, message = 'error', { type, code = null, param = null, extra = {}, headers } = {}) => ({
    type: 'json',
    status,
    body: { error: { ...openaiErrorBody(message, { type: type ?? (status === 429 ? 'requests' : 'api_error'), code, param }).error, ...extra } },
    headers,
  }),
  /** A stream that ends (cleanly, no `[DONE]`) after `keep` chunks, before any finish reason. */
  earlyClose: (options = {}, { keep = 3 } = {}) => ({ type: 'sse', frames: openaiFrames(options).slice(0, keep) }),
  /** A stream that carries an error object in a data line, as the vendor does mid-stream. */
  midStreamError: (options = {}, { keep = 3, message = 'The server had an error while processing your request.', type = 'server_error' } = {}) => ({
    type: 'sse',
    frames: [...openaiFrames(options).slice(0, keep), { data: openaiErrorBody(message, { type }) }],
  }),
};

/** The JSON body of one non-streaming chat completion (a request without `stream: true`). */
export function openaiCompletion({ text = 'Hello.', model = 'gpt-test', finishReason = 'stop', usage = {} } = {}) {
  const u = { prompt_tokens: 10, completion_tokens: 5, ...usage };
  return {
    id: nextId('chatcmpl-'),
    object: 'chat.completion',
    created: 1700000000,
    model,
    choices: [{ index: 0, message: { role: 'assistant', content: text, refusal: null }, logprobs: null, finish_reason: finishReason }],
    usage: { ...u, total_tokens: u.total_tokens ?? u.prompt_tokens + u.completion_tokens },
  };
}
openai.completion = (text, options = {}, reply = {}) => ({ type: 'json', body: openaiCompletion({ ...options, text }), ...reply });


// ---------------------------------------------------------------------------------------------
// Answers that echo the request's headers back, keys included, as a careless gateway or proxy does

/**
 * Responders for `script`: an HTTP error whose message and body carry the request's headers, or a
 * stream that starts with `text` (which may itself echo them) and then fails with such a message.
 * Neither is retried by the SDKs.
 */
export const echoingHeaders = {
  error: (status) => (route, request) => {
    const message = `request refused; it carried ${JSON.stringify(request.headers)}`;
    const extra = { request_headers: request.headers };
    const reply = route === 'anthropic' ? anthropic.error(status, message, { extra }) : openai.error(status, message, { extra });
    return { ...reply, headers: { 'x-should-retry': 'false' } };
  },
  midStream: ({ text = 'Starting. ' } = {}) => (route, request) => {
    const message = `stream failed for ${JSON.stringify(request.headers)}`;
    const frames = route === 'anthropic' ? anthropicFrames({ blocks: [{ type: 'text', text, pieces: splitText(text, 3) }] }) : openaiFrames({ text, pieces: splitText(text, 3) });
    const isDelta = (f) => (route === 'anthropic' ? f.event === 'content_block_delta' : typeof f.data?.choices?.[0]?.delta?.content === 'string' && f.data.choices[0].delta.content !== '');
    const last = frames.reduce((at, f, i) => (isDelta(f) ? i : at), 0);
    const error =
      route === 'anthropic'
        ? { event: 'error', data: { ...anthropicErrorBody('overloaded_error', message), request_headers: request.headers } }
        : { data: { error: { ...openaiErrorBody(message, { type: 'server_error' }).error, request_headers: request.headers } } };
    return { type: 'sse', frames: [...frames.slice(0, last + 1), error], headers: { 'x-should-retry': 'false' } };
  },
};

// ---------------------------------------------------------------------------------------------
// Role scripts: answers queued per agent role, the role named by the system prompt's opening.

/** The roles' opening sentences, kept beside the prompt constants. */
// Resolved as a path: under a DOM test environment the URL class resolves against the page, not the file.
export const ROLE_OPENINGS = [
  ...JSON.parse(readFileSync(join(dirname(fileURLToPath(import.meta.url)), '../../src/agents/roleOpenings.json'), 'utf8')),
  // The first-open welcome of the project-knowledge feature, so a role script can answer it too.
  { role: 'welcome', opening: 'You are a senior developer giving a brief, useful welcome to a teammate who just opened a project for the first time.' },
];

/** The request's role as the Genesis pipeline and Brainstorm name it ("genesis:qa", "brainstorm"), or undefined. */
export function foundationRoleOf(system, user = '') {
  const text = typeof system === 'string' ? system : '';
  // The label's first word names the role: "Explainer (final synthesis)" is the explainer.
  const line = /^## Your role: (\S+)/m.exec(text);
  if (line) return `genesis:${line[1].toLowerCase()}`;
  if (/\bBrainstorm agent\b/.test(text) || (typeof user === 'string' && user.startsWith('# Brainstorm Interview Transcript'))) return 'brainstorm';
  return undefined;
}

/** The role whose opening sentence, as a whole sentence, starts the system text; "unknown" else. */
export function roleOfSystem(system, openings = ROLE_OPENINGS) {
  const text = typeof system === 'string' ? system : '';
  const foundation = foundationRoleOf(text);
  if (foundation) return foundation;
  // Longest first: one opening may begin another.
  const sorted = [...openings].sort((a, b) => b.opening.length - a.opening.length);
  for (const { role, opening } of sorted) {
    if (text.startsWith(opening) && /^(\s|$)/.test(text.slice(opening.length))) return role;
  }
  return 'unknown';
}

const partsText = (content) =>
  typeof content === 'string'
    ? content
    : Array.isArray(content)
      ? content.filter((p) => p?.type === 'text').map((p) => p.text).join('\n')
      : '';

/** What a role request said, read the same way from both vendors' bodies. */
export function readRoleRequest(route, body = {}) {
  const messages = Array.isArray(body.messages) ? body.messages : [];
  let system = '';
  const attachments = [];
  if (route === 'anthropic') {
    system = partsText(body.system);
  } else {
    system = messages.filter((m) => m.role === 'system' || m.role === 'developer').map((m) => partsText(m.content)).join('\n');
  }
  const users = messages.filter((m) => m.role === 'user');
  const last = users[users.length - 1];
  for (const part of Array.isArray(last?.content) ? last.content : []) {
    if (part?.type === 'image' && part.source) attachments.push({ mediaType: part.source.media_type, base64: part.source.data });
    if (part?.type === 'image_url' && typeof part.image_url?.url === 'string') {
      const m = /^data:([^;]+);base64,(.*)$/s.exec(part.image_url.url);
      if (m) attachments.push({ mediaType: m[1], base64: m[2] });
    }
  }
  return {
    role: foundationRoleOf(system, partsText(last?.content)) ?? roleOfSystem(system),
    route,
    system,
    user: partsText(last?.content),
    userMessages: users.length,
    attachments,
    model: body.model,
    maxTokens: route === 'anthropic' ? body.max_tokens : body.max_completion_tokens ?? body.max_tokens,
    temperatureSent: Object.prototype.hasOwnProperty.call(body, 'temperature'),
  };
}

/**
 * One implementer file block written the way the implementer's prompt teaches: the opening line, the
 * file's bytes exactly, then the closing fence (on a line of its own after a final line break, glued
 * to the last character otherwise), with a run longer than any run of three or more backticks in
 * the file.
 */
export function fileBlock(kind, path, content) {
  const longest = Math.max(2, ...(content.match(/`+/g) ?? []).map((run) => run.length));
  const fence = '`'.repeat(longest + 1);
  return `${fence}velmar:${kind} path="${path}"\n${content}${fence}`;
}

/**
 * Ready-made answers for the roles whose output is read as a record: a plan, the implementer's
 * file blocks, a verdict. Each gives a role answer for `scriptRoles`.
 */
export const roleAnswers = {
  plan({ goal = 'the goal', steps = [], ...rest } = {}) {
    const planSteps = steps.map((s, i) => ({ id: s.id ?? `s${i + 1}`, title: s.title, detail: s.detail ?? '', files: s.files ?? [] }));
    return { text: JSON.stringify({ goal, steps: planSteps, filesToTouch: [], assumptions: [], risks: [], ...rest }) };
  },
  /** ops: {kind "create" or "update", path, content}, each read back as exactly `content`; the prose comes before the blocks. */
  patch(ops, prose = 'Here is the change.') {
    const blocks = ops.map((op) => fileBlock(op.kind, op.path, op.content));
    return { text: [prose, ...blocks].join('\n\n') };
  },
  review(verdict, comments = '', suggestedChanges) {
    return { text: JSON.stringify({ verdict, comments, ...(suggestedChanges === undefined ? {} : { suggestedChanges }) }) };
  },
  json(value) {
    return { text: JSON.stringify(value) };
  },
};

/** What each vendor sends to keep an idle stream open: Anthropic a `ping` event, OpenAI an SSE comment line. */
export const keepAliveFrame = (route) => (route === 'anthropic' ? { event: 'ping', data: { type: 'ping' } } : { comment: 'keep-alive' });

const isTextDelta = (route, f) =>
  route === 'anthropic' ? f.event === 'content_block_delta' : Array.isArray(f.data?.choices) && typeof f.data.choices[0]?.delta?.content === 'string';

function textFrames(route, text, chunk) {
  const pieces = splitText(text, chunk ?? 4);
  return route === 'anthropic' ? anthropicFrames({ blocks: [{ type: 'text', text, pieces }] }) : openaiFrames({ text, pieces });
}

/** The vendor reply of one scripted answer: text, a mid-stream error, or an HTTP error status. */
export function roleReply(route, answer) {
  // The SDKs would retry a scripted failure and take the next answer: they are told not to.
  const noRetry = { 'x-should-retry': 'false' };
  if (answer.status !== undefined) {
    const reply = route === 'anthropic' ? anthropic.error(answer.status, answer.message) : openai.error(answer.status, answer.message);
    return { ...reply, headers: { ...noRetry, ...answer.headers } };
  }
  const frames = textFrames(route, answer.text ?? '', answer.chunk);
  const cut = answer.stallAfter ?? answer.dropAfter ?? answer.pingAfter;
  if (cut !== undefined) {
    // The frames up to the Nth text delta (never the stop frames), then the connection is held open,
    // dropped, or kept alive with the vendor's keep-alives and nothing else.
    const deltas = frames.flatMap((f, i) => (i > 0 && isTextDelta(route, f) ? [i] : []));
    const end = cut <= 0 ? deltas[0] : deltas[Math.min(cut, deltas.length) - 1] + 1;
    const kept = { type: 'sse', frames: frames.slice(0, end), gapMs: answer.delayMs, headers: noRetry };
    if (answer.pingAfter !== undefined) return { ...kept, end: 'ping', keepAlive: keepAliveFrame(route), keepAliveMs: answer.pingMs ?? 2000 };
    return { ...kept, end: answer.stallAfter !== undefined ? 'hang' : 'destroy' };
  }
  if (answer.error !== undefined) {
    const last = frames.reduce((at, f, i) => (isTextDelta(route, f) ? i : at), 0);
    const error = route === 'anthropic' ? { event: 'error', data: anthropicErrorBody('overloaded_error', answer.error) } : { data: openaiErrorBody(answer.error, { type: 'server_error' }) };
    return { type: 'sse', frames: [...frames.slice(0, last + 1), error], gapMs: answer.delayMs, headers: noRetry };
  }
  return { type: 'sse', frames, gapMs: answer.delayMs };
}

const unmatchedReply = (route, role) => {
  const message = `fake provider: no scripted answer fits this ${role} request`;
  const reply = route === 'anthropic' ? anthropic.error(500, message) : openai.error(500, message);
  return { ...reply, headers: { 'x-should-retry': 'false' } };
};

// ---------------------------------------------------------------------------------------------
// The server

/** Answer used when nothing was scripted: a short text that echoes the last user message. */
function echoReply(route, request) {
  const messages = Array.isArray(request.body?.messages) ? request.body.messages : [];
  const last = [...messages].reverse().find((m) => m.role === 'user');
  const said = typeof last?.content === 'string' ? last.content : Array.isArray(last?.content) ? last.content.find((p) => p.type === 'text')?.text ?? '' : '';
  const text = `echo: ${said}`;
  return route === 'anthropic' ? anthropic.text(text) : openai.text(text);
}

/**
 * Starts the fake on the loopback interface (port 0: any free port). Every request is recorded;
 * each one takes the next scripted reply of its route, or the route's default reply.
 */
export async function startFakeProvider({ port = 0, host = '127.0.0.1' } = {}) {
  const queues = { anthropic: [], openai: [] };
  const defaults = { anthropic: echoReply, openai: echoReply };
  const requests = [];
  const preflights = [];
  const sockets = new Set();
  const waiters = [];
  // Role scripts: once any is set, every vendor request is answered from its role's queue.
  const roleQueues = new Map();
  let roleMode = false;
  const roleRecords = [];
  const unmatched = [];
  // Barrier: requests of these roles wait until `count` of them are open at once.
  let barrier = null;
  const now = () => performance.timeOrigin + performance.now();

  const settle = () => {
    for (const w of [...waiters]) {
      if (w.test()) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve();
      }
    }
  };

  async function serve(req, res) {
    const arrivedAt = now();
    const chunks = [];
    for await (const c of req) chunks.push(c);
    const rawBody = Buffer.concat(chunks).toString('utf8');
    const path = new URL(req.url, 'http://x').pathname;
    const record = {
      route: ROUTES[`${req.method} ${path}`] ?? 'unknown',
      method: req.method,
      path,
      url: req.url,
      headers: { ...req.headers },
      rawBody,
      body: undefined,
      aborted: false,
      finished: false,
      arrivedAt,
      closedAt: undefined,
      role: undefined,
    };
    try {
      record.body = rawBody ? JSON.parse(rawBody) : undefined;
    } catch {
      // Kept as raw text only.
    }

    if (req.method === 'OPTIONS') {
      preflights.push(record);
      res.writeHead(204, {
        ...corsHeaders(req),
        'access-control-allow-methods': 'GET, POST, OPTIONS',
        'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '*',
        'access-control-max-age': '600',
      });
      res.end();
      return;
    }

    if (path.startsWith('/__control/')) {
      control(req, res, path, record.body);
      return;
    }

    requests.push(record);
    res.on('close', () => {
      if (!res.writableFinished) record.aborted = true;
      record.closedAt = now();
      if (record.said) Object.assign(record.said, { closedAt: record.closedAt, aborted: record.aborted });
      barrier?.leave(record);
      settle();
    });
    settle();

    if (req.method === 'POST' && path === '/v1/embeddings') return serveEmbeddings(fake, req, res, record, send);
    if (record.route === 'unknown') {
      res.writeHead(404, { ...corsHeaders(req), 'content-type': 'application/json' });
      res.end(JSON.stringify({ type: 'error', error: { type: 'not_found_error', message: `no route ${req.method} ${path}` } }));
      return;
    }

    const said = { ...readRoleRequest(record.route, record.body), arrivedAt, closedAt: undefined, aborted: false };
    record.role = said.role;
    Object.defineProperty(record, 'said', { value: said, enumerable: false });
    roleRecords.push(said);
    if (barrier?.roles.includes(said.role)) {
      const released = await barrier.enter(record);
      if (released !== true) {
        const reply = record.route === 'anthropic' ? anthropic.error(500, released) : openai.error(500, released);
        if (!res.destroyed) await send(req, res, { ...reply, headers: { 'x-should-retry': 'false' } }, record);
        return;
      }
      if (res.destroyed) return;
    }
    if (roleMode) {
      const queue = roleQueues.get(said.role) ?? [];
      const at = queue.findIndex((a) => a.waitFor === undefined || said.user.includes(a.waitFor));
      if (at < 0) {
        unmatched.push(said);
        await send(req, res, unmatchedReply(record.route, said.role), record);
        return;
      }
      // A repeated answer is canned: it stays for every later request of the role.
      const answer = queue[at].repeat ? queue[at] : queue.splice(at, 1)[0];
      await send(req, res, roleReply(record.route, answer), record);
      return;
    }

    let reply = queues[record.route].shift() ?? defaults[record.route];
    if (typeof reply === 'function') reply = reply(record.route, record);
    await send(req, res, reply, record);
  }

  async function send(req, res, reply, record) {
    const base = { ...corsHeaders(req), 'request-id': nextId('req_'), 'x-request-id': nextId('req_') };
    if (reply.delayMs) await sleep(reply.delayMs);
    if (reply.type === 'json' || reply.type === 'raw') {
      const status = reply.status ?? 200;
      const headers = {
        ...base,
        'content-type': reply.type === 'json' ? 'application/json' : 'text/plain',
        // Retries stay fast in tests; a reply may still set its own retry headers.
        ...(RETRYABLE(status) ? { 'retry-after-ms': '1' } : {}),
        ...reply.headers,
      };
      res.writeHead(status, headers);
      res.end(reply.type === 'json' ? JSON.stringify(reply.body) : reply.body ?? '');
      record.finished = true;
      return;
    }
    res.writeHead(reply.status ?? 200, {
      ...base,
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-cache',
      connection: 'keep-alive',
      ...reply.headers,
    });
    res.flushHeaders();
    let written = Promise.resolve();
    for (const [i, frame] of reply.frames.entries()) {
      if (res.destroyed) return;
      written = new Promise((resolve) => res.write(encodeFrame(frame), resolve));
      // None after the last frame: a client may close as soon as it has read the stop frame.
      if (reply.gapMs && i < reply.frames.length - 1) await sleep(reply.gapMs);
    }
    if (reply.end === 'hang') return; // Held open until the client goes away.
    if (reply.end === 'ping') {
      // Keep-alives until the client goes away: a stream that is open but says nothing.
      const every = reply.keepAliveMs ?? 2000;
      const frame = reply.keepAlive ?? keepAliveFrame(record.route);
      record.keepAlives = 0;
      let wake = () => {};
      const onClose = () => wake();
      res.on('close', onClose);
      while (!res.destroyed && !res.writableEnded) {
        await new Promise((resolve) => {
          const t = setTimeout(resolve, every);
          wake = () => (clearTimeout(t), resolve());
        });
        if (res.destroyed || res.writableEnded) break;
        res.write(encodeFrame(frame));
        record.keepAlives++;
        if (record.said) record.said.keepAlives = record.keepAlives;
      }
      res.off('close', onClose);
      return;
    }
    if (reply.end === 'destroy') {
      // The frames sent before the drop must reach the client first.
      await written;
      res.socket?.destroy();
      return;
    }
    res.end();
    record.finished = true;
  }

  // The loopback control route: the same scripts and records for Vitest and the real-window tests.
  function control(req, res, path, body) {
    const answer = (status, value) => {
      res.writeHead(status, { ...corsHeaders(req), 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (req.method === 'POST' && path === '/__control/roles') {
      fake.scriptRoles(body ?? {});
      return answer(200, { ok: true });
    }
    if (req.method === 'GET' && path === '/__control/records') return answer(200, { records: roleRecords, unmatched });
    if (req.method === 'GET' && path === '/__control/log') return answer(200, { log: fake.log() });
    if (req.method === 'POST' && path === '/__control/barrier') {
      fake.holdUntilOpen(body ?? {});
      return answer(200, { ok: true });
    }
    if (req.method === 'POST' && path === '/__control/reset') {
      fake.reset();
      return answer(200, { ok: true });
    }
    return answer(404, { error: `no control route ${req.method} ${path}` });
  }

  const server = http.createServer((req, res) => {
    serve(req, res).catch((err) => {
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(`fake provider failed: ${err?.stack ?? err}`);
    });
  });
  server.on('connection', (s) => {
    sockets.add(s);
    s.on('close', () => sockets.delete(s));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, host, resolve);
  });
  const { port: actual } = server.address();
  const url = `http://${host}:${actual}`;

  const fake = {
    url,
    anthropicBaseURL: url,
    openaiBaseURL: `${url}/v1`,
    requests,
    preflights,
    /** Queues replies for a route; each request takes the next one. */
    script(route, ...replies) {
      queues[route].push(...replies);
      return fake;
    },
    /** Sets the reply (or a function of the route and request giving one) used when the queue is empty. */
    setDefault(route, reply) {
      defaults[route] = reply ?? echoReply;
      return fake;
    },
    pending: (route) => queues[route].length,
    /** Requests seen on a route (each retry of an SDK is one more); all routes when none is named. */
    attempts: (route) => (route ? requests.filter((r) => r.route === route).length : requests.length),
    lastRequest: (route) => [...requests].reverse().find((r) => !route || r.route === route),
    /** Resolves once `test` holds for the recorded requests (checked whenever one arrives or closes). */
    waitFor(test, timeoutMs = 5000) {
      return new Promise((resolve, reject) => {
        const w = { test: () => test(requests), resolve: () => (clearTimeout(t), resolve()) };
        const t = setTimeout(() => {
          waiters.splice(waiters.indexOf(w), 1);
          reject(new Error('fake provider: condition not met in time'));
        }, timeoutMs);
        waiters.push(w);
        settle();
      });
    },
    roleRecords,
    unmatched,
    /** Appends answers to roles' queues ({planner: [...], reviewer: [...]}); from then on requests are served by role. */
    scriptRoles(script) {
      roleMode = true;
      for (const [role, answers] of Object.entries(script)) {
        if (!roleQueues.has(role)) roleQueues.set(role, []);
        roleQueues.get(role).push(...(Array.isArray(answers) ? answers : [answers]));
      }
      return fake;
    },
    pendingRole: (role) => roleQueues.get(role)?.length ?? 0,
    /**
     * Holds every answer to a request of `roles` until `count` such requests are open at the same
     * time, then releases that group (and arms again for the next). A request held longer than
     * `timeoutMs` is answered 500, so a client that sends them one by one fails.
     */
    holdUntilOpen({ roles = [], count = roles.length, timeoutMs = 5000 } = {}) {
      const waiting = [];
      const release = (w, value) => {
        clearTimeout(w.timer);
        waiting.splice(waiting.indexOf(w), 1);
        w.resolve(value);
      };
      barrier = {
        roles,
        enter: (record) =>
          new Promise((resolve) => {
            const w = { record, resolve };
            w.timer = setTimeout(
              () => release(w, `fake provider: barrier timed out with ${waiting.length} of ${count} connections open`),
              timeoutMs,
            );
            waiting.push(w);
            if (waiting.length >= count) for (const x of [...waiting]) release(x, true);
          }),
        leave: (record) => {
          const w = waiting.find((x) => x.record === record);
          if (w) release(w, 'fake provider: client left the barrier');
        },
      };
      return fake;
    },
    /** Every vendor request: its role, when it arrived and closed (ms since the epoch), whether the client left early, its body. */
    log: () =>
      requests.map((r) => ({ role: r.role ?? 'unknown', route: r.route, path: r.path, arrivedAt: r.arrivedAt, closedAt: r.closedAt, aborted: r.aborted, body: r.body })),
    reset() {
      barrier = null;
      roleQueues.clear();
      roleMode = false;
      roleRecords.length = 0;
      unmatched.length = 0;
      queues.anthropic.length = 0;
      queues.openai.length = 0;
      defaults.anthropic = echoReply;
      defaults.openai = echoReply;
      requests.length = 0;
      preflights.length = 0;
    },
    close() {
      for (const s of sockets) s.destroy();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return fake;
}

// ---------------------------------------------------------------------------------------------
// OpenAI embeddings (POST /v1/embeddings): deterministic vectors, answered out of input order,
// with the documented request limits enforced and token counts from the model's own tokenizer.
import { createHash } from 'node:crypto';
// The lite build with the one table it needs: the full build parses every model's table on import.
import { Tiktoken } from 'js-tiktoken/lite';
import cl100kBase from 'js-tiktoken/ranks/cl100k_base';

export const EMBEDDING_LIMITS = { dimensions: 1536, maxInputs: 2048, maxInputTokens: 8192, maxRequestTokens: 300_000 };

let cl100k = null;
/** Tokens of a text as text-embedding-3-small counts them (cl100k_base). */
export function countEmbeddingTokens(text) {
  cl100k ??= new Tiktoken(cl100kBase);
  return cl100k.encode(text).length;
}

/** The fake's vector for a text: unit length, a pure function of the text. */
export function embeddingVector(text, dimensions = EMBEDDING_LIMITS.dimensions) {
  const out = new Array(dimensions);
  let block = Buffer.alloc(0);
  for (let i = 0, counter = 0; i < dimensions; i++) {
    if (i % 8 === 0) block = createHash('sha256').update(`${counter++}\0${text}`).digest();
    out[i] = block.readInt32BE((i % 8) * 4) / 2 ** 31;
  }
  const norm = Math.hypot(...out);
  return out.map((x) => x / norm);
}

const embeddingStates = new WeakMap();

/**
 * The embeddings route's state of one fake: `log` holds every request's inputs and answer status;
 * `respond(inputs, record)` may answer a request itself (a Reply) or leave it to the default.
 */
export function embeddingsOf(fake) {
  let state = embeddingStates.get(fake);
  if (!state) {
    state = {
      log: [],
      respond: null,
      delayMs: 0,
      inputs: () => state.log.flatMap((e) => e.inputs),
      reset() {
        state.log.length = 0;
        state.respond = null;
        state.delayMs = 0;
      },
    };
    embeddingStates.set(fake, state);
  }
  return state;
}

function embeddingsReply(body) {
  const input = typeof body?.input === 'string' ? [body.input] : body?.input;
  if (!Array.isArray(input) || input.length === 0 || !input.every((t) => typeof t === 'string')) {
    return { reply: openai.error(400, "'input' must be a non-empty string or array of strings", { type: 'invalid_request_error', param: 'input' }), tokens: 0 };
  }
  if (input.length > EMBEDDING_LIMITS.maxInputs) {
    return { reply: openai.error(400, `'input' holds ${input.length} items, at most ${EMBEDDING_LIMITS.maxInputs} are allowed`, { type: 'invalid_request_error' }), tokens: 0 };
  }
  const counts = input.map(countEmbeddingTokens);
  const tokens = counts.reduce((a, b) => a + b, 0);
  const long = counts.findIndex((n) => n > EMBEDDING_LIMITS.maxInputTokens);
  if (long >= 0) {
    const message = `This model's maximum context length is ${EMBEDDING_LIMITS.maxInputTokens} tokens, however you requested ${counts[long]} tokens in input ${long}.`;
    return { reply: openai.error(400, message, { type: 'invalid_request_error' }), tokens };
  }
  if (tokens > EMBEDDING_LIMITS.maxRequestTokens) {
    const message = `Requested ${tokens} tokens, max ${EMBEDDING_LIMITS.maxRequestTokens} tokens per request`;
    return { reply: openai.error(400, message, { type: 'max_tokens_per_request' }), tokens };
  }
  // Reversed, so a client that trusts the order instead of each item's index is caught.
  const data = input.map((text, index) => ({ object: 'embedding', index, embedding: embeddingVector(text) })).reverse();
  const body200 = { object: 'list', data, model: body.model ?? 'text-embedding-3-small', usage: { prompt_tokens: tokens, total_tokens: tokens } };
  return { reply: { type: 'json', status: 200, body: body200 }, tokens };
}

async function serveEmbeddings(fake, req, res, record, send) {
  record.route = 'embeddings';
  const state = embeddingsOf(fake);
  const inputs = typeof record.body?.input === 'string' ? [record.body.input] : Array.isArray(record.body?.input) ? record.body.input : [];
  const entry = { inputs, model: record.body?.model, encodingFormat: record.body?.encoding_format, status: 0, tokens: 0 };
  state.log.push(entry);
  let reply = state.respond?.(inputs, record);
  if (!reply) ({ reply, tokens: entry.tokens } = embeddingsReply(record.body));
  entry.status = reply.status ?? 200;
  if (state.delayMs && !reply.delayMs) reply = { ...reply, delayMs: state.delayMs };
  await send(req, res, reply, record);
}
