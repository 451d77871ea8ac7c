// Local stand-in for an OpenAI-compatible model provider, on 127.0.0.1 only: POST
// /v1/chat/completions answers `reply(lastUserText)` (plain or streamed), everything else 404.
// Tests import startAiProvider and point a gateway provider's baseUrl at `url` + "/v1".
import http from 'node:http';

function lastUserText(body) {
  const turns = Array.isArray(body?.messages) ? body.messages : [];
  const user = [...turns].reverse().find((turn) => turn?.role === 'user');
  const content = user?.content;
  if (typeof content === 'string') return content;
  if (Array.isArray(content)) return content.map((part) => (typeof part?.text === 'string' ? part.text : '')).join('');
  return '';
}

function chunk(model, delta, finish) {
  const event = { id: 'chatcmpl-standin', object: 'chat.completion.chunk', created: 1, model, choices: [{ index: 0, delta, finish_reason: finish }] };
  return `data: ${JSON.stringify(event)}\n\n`;
}

export async function startAiProvider({ reply = () => 'pong' } = {}) {
  const requests = []; // {path, body}
  const server = http.createServer((req, res) => {
    let text = '';
    req.on('data', (part) => (text += part));
    req.on('end', () => {
      let body = null;
      try {
        body = JSON.parse(text || 'null');
      } catch {
        // left null: answered 400 below
      }
      requests.push({ path: req.url, body });
      if (req.method !== 'POST' || req.url !== '/v1/chat/completions' || typeof body !== 'object' || body === null) {
        res.writeHead(req.url === '/v1/chat/completions' ? 400 : 404, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'not served by the stand-in' } }));
        return;
      }
      const answer = String(reply(lastUserText(body)));
      if (body.stream) {
        res.writeHead(200, { 'Content-Type': 'text/event-stream' });
        res.end(chunk(body.model, { role: 'assistant', content: answer }, null) + chunk(body.model, {}, 'stop') + 'data: [DONE]\n\n');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({
        id: 'chatcmpl-standin', object: 'chat.completion', created: 1, model: body.model,
        choices: [{ index: 0, message: { role: 'assistant', content: answer }, finish_reason: 'stop' }],
        usage: { prompt_tokens: 1, completion_tokens: 1, total_tokens: 2 },
      }));
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const url = `http://127.0.0.1:${server.address().port}`;
  return {
    url,
    requests,
    // The user texts of the chat requests so far.
    asked: () => requests.filter((r) => r.path === '/v1/chat/completions' && r.body).map((r) => lastUserText(r.body)),
    // openclaw.json members that make this stand-in the agents' model.
    gatewayConfig: () => ({
      models: { catalogRefresh: { enabled: false }, providers: { standin: { baseUrl: `${url}/v1`, api: 'openai-completions', apiKey: 'sk-standin-0123456789', models: [{ id: 'stand-in', name: 'Stand-in' }] } } },
      agents: { defaults: { model: { primary: 'standin/stand-in' } } },
    }),
    close: () => new Promise((resolve) => {
      server.closeAllConnections();
      server.close(resolve);
    }),
  };
}
