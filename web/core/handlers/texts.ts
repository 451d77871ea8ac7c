// Texts and ids the handlers post or look for.

// Posted as the bot's message after a run failed, or when a question could not be asked at all.
export const RUN_FAILED_HINT =
  '如果机器人一直不能回复，输入指示灯长时间没有新的表情包出现，可能是卡住了，请右键该私聊 → 卡死重置。若一直提示 the agent run failed，请检查模型和KEY。';

// Answers that say the agent run failed: the hint follows them.
export const RUN_FAILED_MARKS = ['The agent run failed before producing a reply', 'LLM request failed'];

// The chat service's logistics system account.
export const LOGISTICS_ACCOUNT_ID = '000031';
