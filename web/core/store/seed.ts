import type { ChatMessage, Server } from './types';

// Placeholder content shown before sign-in replaces it.

export function demoServers(): Server[] {
  return [
    {
      id: 'server-1',
      name: '澜贝社区',
      icon: '/pelmar.png',
      owner_id: 'demo01',
      role: 'owner',
      permission_level: 5,
      channels: [
        { id: 'cat-1', name: '项目开发', type: 'category' },
        { id: 'ch-1', name: '总览', type: 'group', unreadCount: 3 },
        { id: 'ch-2', name: '桌面端开发', type: 'group' },
        { id: 'ch-3', name: '后端开发', type: 'group' },
        { id: 'cat-2', name: '运营', type: 'category' },
        { id: 'ch-4', name: '日常聊天', type: 'group' },
        { id: 'dm-1', name: '林夏', type: 'dm' },
        { id: 'dm-2', name: '周远', type: 'dm', unreadCount: 1 },
      ],
    },
  ];
}

export function demoMessages(now: number): Record<string, ChatMessage[]> {
  return {
    'ch-2': [
      {
        id: 'msg-1',
        senderId: 'demo01',
        senderName: '林夏',
        content: '桌面端的新版本今天开始测试。',
        timestamp: now - 3_600_000,
      },
      {
        id: 'msg-2',
        senderId: '100000001',
        senderName: '澜贝助手',
        isBot: true,
        content: '收到，我来整理测试清单。',
        timestamp: now - 3_500_000,
      },
      {
        id: 'msg-3',
        senderId: 'demo01',
        senderName: '林夏',
        content: '谢谢，清单好了发到这里。',
        timestamp: now - 3_400_000,
      },
    ],
  };
}
