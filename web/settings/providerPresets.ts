// The AI model providers the wizard offers, in the order shown; the first is selected at open.
export interface ProviderPreset {
  id: string;
  label: string;
  baseUrl: string;
  // Where a user gets a key; empty when there is no such page.
  keyPage: string;
}

export const PROVIDER_PRESETS: readonly ProviderPreset[] = [
  {
    id: 'minimax',
    label: 'MiniMax',
    baseUrl: 'https://api.minimaxi.com/v1',
    keyPage: 'https://platform.minimaxi.com/user-center/basic-information/interface-key',
  },
  { id: 'deepseek', label: 'DeepSeek', baseUrl: 'https://api.deepseek.com/v1', keyPage: 'https://platform.deepseek.com/api_keys' },
  {
    id: 'moonshot',
    label: '月之暗面 (Kimi)',
    baseUrl: 'https://api.moonshot.cn/v1',
    keyPage: 'https://platform.moonshot.cn/console/api-keys',
  },
  { id: 'openai', label: 'OpenAI', baseUrl: 'https://api.openai.com/v1', keyPage: 'https://platform.openai.com/api-keys' },
  {
    id: 'anthropic',
    label: 'Anthropic (Claude)',
    baseUrl: 'https://api.anthropic.com/v1',
    keyPage: 'https://console.anthropic.com/keys',
  },
  {
    id: 'zhipu',
    label: '智谱 (GLM)',
    baseUrl: 'https://open.bigmodel.cn/api/paas/v4',
    keyPage: 'https://open.bigmodel.cn/usercenter/apikeys',
  },
  {
    id: 'qwen',
    label: '通义千问 (Qwen)',
    baseUrl: 'https://dashscope.aliyuncs.com/compatible-mode/v1',
    keyPage: 'https://dashscope.console.aliyun.com/apiKey',
  },
  { id: 'custom', label: '自定义 (OpenAI 兼容)', baseUrl: '', keyPage: '' },
];

// The short name of each provider, for summaries of the configured one.
export const PROVIDER_SHORT_NAMES: Readonly<Record<string, string>> = {
  minimax: 'MiniMax',
  deepseek: 'DeepSeek',
  moonshot: 'Kimi',
  openai: 'OpenAI',
  anthropic: 'Claude',
  zhipu: '智谱 (GLM)',
  qwen: '通义千问',
  custom: '自定义',
};
