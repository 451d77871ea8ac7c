#!/usr/bin/env node
// Local stand-in for an OpenAI-compatible model provider, on 127.0.0.1 only: GET /v1/models and
// POST /v1/chat/completions (plain or streamed), both behind a bearer key; everything else 404.
// Tests import startAiProvider and run it in-process; run alone it prints {"url", "port"} once it
// listens.
//
//   node ai-provider.mjs [--port N] [--key KEY] [--reply TEXT]
//
// Every request is kept in `requests` ({method, path, auth, body}; body parsed, or null).
//
// `reply` may answer a tool call instead of a text: {toolCall: {name, arguments}}. The model's
// next request then carries the tool's result as its last turn, and is answered
// `afterTool(result, question, results)` (by default "done: " and the result's start), which may
// call another tool; `results` are the results of every tool called since the question, in
// order. `delayMs` (a number or a function of the question) holds each answer that long.
// `offered()` names the tools each chat request offered the model.
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

// The gateway hands the model its run-time context between these markers, as a user turn of its
// own after the user's or ahead of the user's text; it is not what the user asked.
const GATEWAY_CONTEXT = /<<<BEGIN_OPENCLAW_INTERNAL_CONTEXT>>>[\s\S]*?(?:<<<END_OPENCLAW_INTERNAL_CONTEXT>>>|$)/g;

function turnText(content) {
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((part) => (typeof part?.text === 'string' ? part.text : '')).join('');
  return '';
}

// The text of the last user turn that holds more than the gateway's context.
function lastUserText(body) {
  const turns = Array.isArray(body?.messages) ? body.messages : [];
  for (const turn of [...turns].reverse()) {
    if (turn?.role !== 'user') continue;
    const text = turnText(turn.content).replace(GATEWAY_CONTEXT, '').trim();
    if (text) return text;
  }
  return '';
}

// The results of the tool calls the model asked for since the last user text (the gateway may
// add its context as a user turn after it), oldest first.
function toolResults(body) {
  const turns = Array.isArray(body?.messages) ? body.messages : [];
  const results = [];
  for (const turn of [...turns].reverse()) {
    if (turn?.role === 'tool') results.unshift(turnText(turn.content));
    if (turn?.role === 'user' && turnText(turn.content).replace(GATEWAY_CONTEXT, '').trim()) break;
  }
  return results;
}

// The tools a chat request offers the model, by name.
const toolsOf = (body) => (Array.isArray(body?.tools) ? body.tools : []).map((tool) => tool?.function?.name ?? tool?.name);

// `reply` is the answer text, or a function of the last user text that returns it.
export async function startAiProvider({
  port = 0,
  key = 'sk-standin-0123456789',
  reply = '你好，我是本地模型。',
  afterTool = (result) => `done: ${result.slice(0, 200)}`,
  delayMs = 0,
  models = ['stand-in'],
} = {}) {
  const answerFor = typeof reply === 'function' ? reply : () => reply;
  const delayFor = typeof delayMs === 'function' ? delayMs : () => delayMs;
  let nextCall = 1;
  const requests = [];
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      let body = null;
      try {
        body = JSON.parse(text || 'null');
      } catch {
        // left null: a chat request without a JSON body is answered 400 below
      }
      requests.push({ method: req.method, path, auth: req.headers.authorization ?? null, body });
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.headers.authorization !== `Bearer ${key}`) return send(401, { error: { message: 'invalid api key' } });
      if (req.method === 'GET' && path === '/v1/models') {
        return send(200, { object: 'list', data: models.map((id) => ({ id, object: 'model', owned_by: 'stand-in' })) });
      }
      if (req.method !== 'POST' || path !== '/v1/chat/completions') {
        return send(404, { error: { message: `no route ${req.method} ${path}` } });
      }
      if (typeof body !== 'object' || body === null) return send(400, { error: { message: 'body is not JSON' } });
      const model = body.model ?? models[0];
      const created = Math.floor(Date.now() / 1000);
      const question = lastUserText(body);
      const results = toolResults(body);
      const answer = results.length > 0 ? afterTool(results.at(-1), question, results) : answerFor(question);
      const toolCall = typeof answer === 'object' && answer !== null && answer.toolCall
        ? { id: `call_${nextCall++}`, type: 'function', function: { name: answer.toolCall.name, arguments: JSON.stringify(answer.toolCall.arguments ?? {}) } }
        : null;
      const content = toolCall ? '' : String(answer);
      const finish = toolCall ? 'tool_calls' : 'stop';
      const respond = () => {
        if (res.destroyed) return;
        if (body.stream) {
          const chunk = (delta, finishReason) =>
            `data: ${JSON.stringify({ id: 'chatcmpl-stand-in', object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finishReason }] })}\n\n`;
          const delta = toolCall ? { role: 'assistant', content: null, tool_calls: [{ index: 0, ...toolCall }] } : { role: 'assistant', content };
          res.writeHead(200, { 'content-type': 'text/event-stream' });
          return res.end(chunk(delta, null) + chunk({}, finish) + 'data: [DONE]\n\n');
        }
        send(200, {
          id: 'chatcmpl-stand-in', object: 'chat.completion', created, model,
          choices: [{ index: 0, message: { role: 'assistant', content: toolCall ? null : content, ...(toolCall ? { tool_calls: [toolCall] } : {}) }, finish_reason: finish }],
          usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
        });
      };
      const wait = Number(delayFor(question)) || 0;
      if (wait > 0) setTimeout(respond, wait);
      else respond();
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  const actual = server.address().port;
  const url = `http://127.0.0.1:${actual}`;
  return {
    port: actual,
    url,
    key,
    requests,
    // The user texts of the chat requests so far.
    asked: () => requests.filter((r) => r.path === '/v1/chat/completions' && r.body).map((r) => lastUserText(r.body)),
    // Per chat request: the user text it answers and the names of the tools it offered.
    offered: () => requests.filter((r) => r.path === '/v1/chat/completions' && r.body).map((r) => ({ question: lastUserText(r.body), tools: toolsOf(r.body) })),
    // openclaw.json members that make this stand-in the agents' model.
    gatewayConfig: () => ({
      models: { catalogRefresh: { enabled: false }, providers: { standin: { baseUrl: `${url}/v1`, api: 'openai-completions', apiKey: key, models: models.map((id) => ({ id, name: id })) } } },
      agents: { defaults: { model: { primary: `standin/${models[0]}` } } },
    }),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2);
  const opt = (name) => {
    const i = args.indexOf(name);
    return i >= 0 && i + 1 < args.length ? args[i + 1] : undefined;
  };
  const provider = await startAiProvider({
    port: Number(opt('--port') ?? 0),
    ...(opt('--key') ? { key: opt('--key') } : {}),
    ...(opt('--reply') ? { reply: opt('--reply') } : {}),
  });
  console.log(JSON.stringify({ url: provider.url, port: provider.port }));
}
