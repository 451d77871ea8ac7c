#!/usr/bin/env node
// Local stand-in for an OpenAI-compatible AI provider, on 127.0.0.1 only: GET /v1/models and
// POST /v1/chat/completions (plain or streamed), both behind a bearer key. Tests import
// startAiProvider and run it in-process; run alone it prints {"url", "port"} once it listens.
//
//   node ai-provider.mjs [--port N] [--key KEY] [--reply TEXT]
//
// Every request is kept in `requests` ({method, path, auth, body}).
import { createServer } from 'node:http';
import { fileURLToPath } from 'node:url';

export async function startAiProvider({ port = 0, key = 'sk-stand-in', reply = '你好，我是本地模型。', models = ['stand-in-model'] } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const path = new URL(req.url, 'http://127.0.0.1').pathname;
      requests.push({ method: req.method, path, auth: req.headers.authorization ?? null, body });
      const send = (status, value) => {
        res.writeHead(status, { 'content-type': 'application/json' });
        res.end(JSON.stringify(value));
      };
      if (req.headers.authorization !== `Bearer ${key}`) return send(401, { error: { message: 'invalid api key' } });
      if (req.method === 'GET' && path === '/v1/models') {
        return send(200, { object: 'list', data: models.map((id) => ({ id, object: 'model', owned_by: 'stand-in' })) });
      }
      if (req.method === 'POST' && path === '/v1/chat/completions') {
        let request = {};
        try {
          request = JSON.parse(body);
        } catch {
          return send(400, { error: { message: 'body is not JSON' } });
        }
        const model = request.model ?? models[0];
        const created = Math.floor(Date.now() / 1000);
        if (request.stream) {
          res.writeHead(200, { 'content-type': 'text/event-stream' });
          const chunk = (delta, finish) => `data: ${JSON.stringify({ id: 'chatcmpl-stand-in', object: 'chat.completion.chunk', created, model, choices: [{ index: 0, delta, finish_reason: finish }] })}\n\n`;
          res.write(chunk({ role: 'assistant', content: reply }, null));
          res.write(chunk({}, 'stop'));
          return res.end('data: [DONE]\n\n');
        }
        return send(200, {
          id: 'chatcmpl-stand-in', object: 'chat.completion', created, model,
          choices: [{ index: 0, message: { role: 'assistant', content: reply }, finish_reason: 'stop' }],
          usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
        });
      }
      send(404, { error: { message: `no route ${req.method} ${path}` } });
    });
  });
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  const actual = server.address().port;
  return {
    port: actual,
    url: `http://127.0.0.1:${actual}`,
    key,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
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
