// The left column of the workspace: the community rail, the channel tree or the conversation
// list, and the bottom bar with the mode switch and the user's badge.
import { useCallback, useEffect, useRef, useState, type DragEvent, type MouseEvent, type ReactNode } from 'react';
import { ChevronRight, Folder, FolderOpen, MessageCircle, Plus, Settings, Users } from 'lucide-react';
import { useAppStore, type ChannelEntry, type Server } from '../core/store';
import { AvatarPicker, toast } from './ui';
import { apiClient } from '../core/api';
import { AddChannelMembersDialog } from './dialogs/AddMembersDialog';
import { CommunitySettingsDialog } from './community/CommunitySettingsDialog';
import { ChannelSettingsDialog } from './community/ChannelSettingsDialog';
import { ConversationList } from './ConversationList';
import { AddFriendDialog } from './dialogs/AddFriendDialog';
import { ChatExportDialog } from './dialogs/ChatExportDialog';
import { ChannelRow } from './sidebar/ChannelRow';
import { CommunityMenu } from './sidebar/CommunityMenu';
import { CategoryMenu } from './sidebar/CategoryMenu';
import { ChannelMenu } from './sidebar/ChannelMenu';
import { UserMenu } from './sidebar/UserMenu';
import { ConfirmDialog, type Confirmation } from './sidebar/ConfirmDialog';
import { TreeDialog, type TreeDialogKind } from './sidebar/TreeDialog';
import { CreateOrJoinDialog, type CreateStep } from './sidebar/CreateOrJoinDialog';
import { useConversationLoad } from './sidebar/useConversationLoad';
import { storeTree } from './storeEdits';
import { errorMessage } from '../core/failure';
import {
  buildCommunity,
  buildTreeRows,
  byNewest,
  clampMenu,
  communityLevel,
  firstChannelId,
  groupChannelIds,
  hasChannelList,
  imageUrl,
  lookupName,
  moveItem,
  parentCategoryId,
  randomTeamAvatar,
  rebuildChannels,
  withoutCategory,
} from './sidebar/sidebarModel';
import './sidebar/sidebar.css';

type DialogKind =
  | 'addCommunity'
  | 'addChannel'
  | 'addCategory'
  | 'changeCategory'
  | 'rename'
  | 'serverSettings'
  | 'channelSettings'
  | 'addFriend';

interface DialogState {
  kind: DialogKind;
  channelId?: string;
  channelType?: 'category' | 'channel';
  categoryId?: string;
}

interface MenuTarget {
  x: number;
  y: number;
  id: string;
  kind: 'server' | 'category' | 'channel' | 'user';
}

interface CategoryItem {
  id: string;
  name: string;
}

const STATUS_COLORS: Record<string, string> = { online: '#22c55e', busy: '#ef4444', idle: '#eab308' };

function copyText(text: string): void {
  try {
    void navigator.clipboard?.writeText(text)?.catch(() => {});
  } catch {
    // a refused clipboard is ignored
  }
}

// The name shown by the channel settings: top-level entries first, then inside the categories.
function settingsChannelName(server: Server | undefined, id: string): string {
  if (!server) return '';
  const top = server.channels.find((e) => e.id === id);
  if (top) return top.name;
  for (const entry of server.channels) {
    const inner = entry.channels?.find((c) => c.id === id);
    if (inner) return inner.name;
  }
  return '';
}

function moveToCategory(server: Server, channelId: string, categoryId: string): ChannelEntry[] {
  let moved: ChannelEntry | undefined;
  const without = server.channels
    .filter((e) => {
      if (e.id === channelId && !hasChannelList(e)) {
        moved = e;
        return false;
      }
      return true;
    })
    .map((e) => {
      if (!e.channels?.some((c) => c.id === channelId)) return e;
      moved = e.channels.find((c) => c.id === channelId);
      return { ...e, channels: e.channels.filter((c) => c.id !== channelId) };
    });
  if (!moved) return server.channels;
  const record: ChannelEntry = { ...moved, category_id: categoryId || null };
  const target = categoryId ? without.findIndex((e) => e.id === categoryId && hasChannelList(e)) : -1;
  if (target < 0) return [...without, record];
  return without.map((e, i) => (i === target ? { ...e, channels: [...(e.channels ?? []), record] } : e));
}

async function loadCommunities(userId: string): Promise<Server[]> {
  const store = useAppStore.getState();
  const communities = await apiClient.getCommunitiesWithPermission(userId);
  return Promise.all(
    communities.map(async (community) => {
      const entries = await apiClient.getChannels(community.id);
      const ids = groupChannelIds(entries);
      if (ids.length > 0) {
        try {
          const counts = await apiClient.getChannelUnreadBatch(ids);
          // The service's count is the whole count: set, never added to what a reload left.
          const merged = { ...useAppStore.getState().channelUnreadCounts };
          for (const [id, count] of Object.entries(counts ?? {})) merged[id] = Number(count);
          useAppStore.getState().setChannelUnreadCounts(merged);
        } catch (e) {
          console.error('[Sidebar] Failed to fetch channel unread batch:', e);
        }
      }
      for (const entry of entries) {
        if (entry.allow_bot_at_members !== undefined) {
          store.setChannelBotRule(entry.id, { allowBotAtMembers: entry.allow_bot_at_members });
        }
      }
      return buildCommunity(community, entries);
    }),
  );
}

export function Sidebar() {
  const servers = useAppStore((s) => s.servers);
  const currentServerId = useAppStore((s) => s.currentServerId);
  const currentChannelId = useAppStore((s) => s.currentChannelId);
  const viewMode = useAppStore((s) => s.viewMode);
  const dmMode = useAppStore((s) => s.dmMode);
  const collapsed = useAppStore((s) => s.collapsedCategories);
  const unreadCounts = useAppStore((s) => s.channelUnreadCounts);
  const serverUser = useAppStore((s) => s.serverUser);
  const userStatus = useAppStore((s) => s.userStatus);
  const userSettingsOpen = useAppStore((s) => s.userSettingsOpen);
  const addMembersModal = useAppStore((s) => s.addMembersModal);

  const [dialog, setDialog] = useState<DialogState | null>(null);
  const [menu, setMenu] = useState<MenuTarget | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [exportTarget, setExportTarget] = useState<{ channelId: string; channelName: string } | null>(null);
  const [categories, setCategories] = useState<CategoryItem[]>([]);
  const [nameInput, setNameInput] = useState('');
  const [chosenCategory, setChosenCategory] = useState('');
  const [createStep, setCreateStep] = useState<CreateStep>(null);
  const [inviteCode, setInviteCode] = useState('');
  const [dialogMessage, setDialogMessage] = useState('');
  const [busy, setBusy] = useState(false);
  const [chosenAvatar, setChosenAvatar] = useState('');
  const [avatarPickerOpen, setAvatarPickerOpen] = useState(false);
  const [draggedChannel, setDraggedChannel] = useState<string | null>(null);
  const [dragOverChannel, setDragOverChannel] = useState<string | null>(null);
  const [draggedServer, setDraggedServer] = useState<string | null>(null);
  const [dragOverServer, setDragOverServer] = useState<string | null>(null);
  const lastServerOver = useRef<string | null>(null);
  // The channel settings keep the last channel they showed while closed.
  const settingsChannel = useRef('');
  if (dialog?.kind === 'channelSettings') settingsChannel.current = dialog.channelId ?? '';

  useConversationLoad();

  const currentServer = servers.find((s) => s.id === currentServerId);
  const level = communityLevel(currentServer);

  const loadCategories = useCallback(async (serverId: string | null) => {
    if (!serverId) {
      setCategories([]);
      return;
    }
    try {
      const answer = await apiClient.getCategories(serverId);
      setCategories(Array.isArray(answer) ? answer : []);
    } catch (e) {
      console.error('[loadCategories]', e);
      setCategories([]);
    }
  }, []);

  useEffect(() => {
    void loadCategories(currentServerId);
  }, [currentServerId, loadCategories]);

  const closeMenu = () => setMenu(null);
  const closeDialog = () => setDialog(null);

  const openTreeDialog = (kind: TreeDialogKind, fields: Omit<DialogState, 'kind'> = {}) => {
    setDialog({ kind, ...fields });
    if (kind === 'addChannel' || kind === 'changeCategory') {
      setChosenCategory(fields.categoryId ?? '');
      void loadCategories(useAppStore.getState().currentServerId);
    }
  };

  // --- selection ---

  const selectChannel = async (id: string) => {
    const store = useAppStore.getState();
    store.setCurrentChannel(id);
    store.clearChannelUnread(id);
    try {
      const stored = store.serverMessages[id];
      if (stored && stored.length > 0) {
        await apiClient.updateChannelReadStatus(id, stored[stored.length - 1].id);
      } else {
        const answer = await apiClient.syncMessages({ channel_id: id });
        const messages = answer?.messages ?? [];
        if (messages.length > 0) await apiClient.updateChannelReadStatus(id, messages[messages.length - 1].id);
      }
    } catch (e) {
      console.error('[Sidebar] Failed to mark channel read:', id, e);
    }
  };

  const showCommunities = () => {
    const store = useAppStore.getState();
    if (store.dmMode) store.setLastDMChannelId(store.currentChannelId);
    store.setDmMode(false);
    store.setViewMode('channels');
    const last = useAppStore.getState().lastCommunityChannelId;
    if (last) {
      store.setCurrentChannel(last);
      return;
    }
    const server = store.servers.find((s) => s.id === store.currentServerId) ?? store.servers[0];
    const first = server?.channels.find((e) => e.type !== 'category');
    if (first) store.setCurrentChannel(first.id);
  };

  const showConversations = () => {
    const store = useAppStore.getState();
    if (store.dmMode) {
      store.setLastDMChannelId(store.currentChannelId);
      store.setDmMode(false);
      return;
    }
    store.setLastCommunityChannelId(store.currentChannelId);
    const sorted = byNewest([...store.dmChannels, ...store.groupChannels]);
    const pick = sorted.find((c) => c.id === store.lastDMChannelId) ?? sorted[0];
    if (pick) store.setCurrentChannel(pick.id);
    store.setDmMode(true);
  };

  // --- community reorder ---

  const moveServer = (draggedId: string, targetId: string) => {
    const list = useAppStore.getState().servers;
    const from = list.findIndex((s) => s.id === draggedId);
    const to = list.findIndex((s) => s.id === targetId);
    setDraggedServer(null);
    lastServerOver.current = null;
    if (from < 0 || to < 0) return;
    const next = moveItem(list, from, to);
    storeTree(next);
    apiClient
      .reorderCommunities(next.map((s, i) => ({ id: s.id, sort_order: i })))
      .catch((e) => console.error('[Sidebar] Failed to persist server order:', e));
  };

  const serverDragHandlers = (id: string) => ({
    draggable: true,
    onDragStart: (e: DragEvent) => {
      setDraggedServer(id);
      if (e.dataTransfer) {
        e.dataTransfer.effectAllowed = 'move';
        e.dataTransfer.setData('text/plain', id);
      }
    },
    onDragOver: (e: DragEvent) => {
      e.preventDefault();
      if (e.dataTransfer) e.dataTransfer.dropEffect = 'move';
      if (draggedServer && id !== draggedServer) {
        setDragOverServer(id);
        lastServerOver.current = id;
      }
    },
    onDragLeave: () => setDragOverServer((over) => (over === id ? null : over)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      e.stopPropagation();
      setDragOverServer(null);
      if (!draggedServer || draggedServer === id) {
        setDraggedServer(null);
        lastServerOver.current = null;
        return;
      }
      moveServer(draggedServer, id);
    },
    onDragEnd: () => {
      const last = lastServerOver.current;
      if (draggedServer && last && last !== draggedServer) moveServer(draggedServer, last);
      setDraggedServer(null);
      setDragOverServer(null);
      lastServerOver.current = null;
    },
  });

  // --- channel reorder ---

  const dropChannel = (targetId: string) => {
    setDragOverChannel(null);
    const dragged = draggedChannel;
    setDraggedChannel(null);
    const store = useAppStore.getState();
    const server = store.servers.find((s) => s.id === store.currentServerId);
    if (!dragged || dragged === targetId || !server) return;
    const rows = buildTreeRows(server).filter((r) => r.kind === 'channel');
    const from = rows.findIndex((r) => r.id === dragged);
    const to = rows.findIndex((r) => r.id === targetId);
    if (from < 0 || to < 0) return;
    const channels = rebuildChannels(server, moveItem(rows, from, to));
    storeTree(store.servers.map((s) => (s.id === server.id ? { ...s, channels } : s)));
  };

  // --- menu actions (community) ---

  const replaceAfterRemoval = (serverId: string) => {
    const store = useAppStore.getState();
    const rest = store.servers.filter((s) => s.id !== serverId);
    store.setServers(rest);
    store.setCurrentServer(rest[0]?.id ?? '');
  };

  const askDissolve = () => {
    const server = currentServer;
    if (!server) return;
    setConfirmation({
      title: '确认解散社团',
      message: `确定要解散 "${server.name}" 吗？此操作不可逆！`,
      confirmText: '解散',
      onConfirm: async () => {
        try {
          await apiClient.deleteCommunity(server.id);
          replaceAfterRemoval(server.id);
          setMenu(null);
          setConfirmation(null);
        } catch (e) {
          console.error('[diag] Failed to delete community:', e);
          toast('解散失败：' + (errorMessage(e) ?? String(e)));
        }
      },
    });
  };

  const askLeave = () => {
    const server = currentServer;
    const user = useAppStore.getState().serverUser;
    if (!server || !user) return;
    setConfirmation({
      title: '确认退出社团',
      message: `确定要退出 "${server.name}" 吗？`,
      confirmText: '退出',
      onConfirm: async () => {
        try {
          await apiClient.leaveCommunity(server.id, user.id);
          replaceAfterRemoval(server.id);
          setMenu(null);
          setConfirmation(null);
        } catch (e) {
          console.error('Failed to leave community:', e);
          toast('退出失败，请重试');
        }
      },
    });
  };

  const askDeleteCategory = (id: string) => {
    const serverId = currentServerId;
    setConfirmation({
      title: '确认删除分类',
      message: `确定要删除分类 "${lookupName(currentServer, id) || '此频道'}" 吗？分类下的频道不会被删除。`,
      confirmText: '删除',
      onConfirm: async () => {
        try {
          await apiClient.deleteCategory(id);
          if (serverId) {
            const servers = useAppStore.getState().servers;
            storeTree(servers.map((s) => (s.id === serverId ? { ...s, channels: withoutCategory(s, id) } : s)));
          }
          setCategories((list) => list.filter((c) => c.id !== id));
        } catch (e) {
          console.error('Failed to delete category:', e);
          toast('删除失败，请重试');
        }
        setConfirmation(null);
        setMenu(null);
      },
    });
  };

  const askDeleteChannel = (id: string) => {
    const serverId = currentServerId;
    setConfirmation({
      title: '确认删除频道',
      message: `确定要删除频道 "${lookupName(currentServer, id) || '此频道'}" 吗？此操作不可逆！`,
      confirmText: '删除',
      onConfirm: async () => {
        try {
          await apiClient.deleteChannel(id);
          if (serverId) {
            const store = useAppStore.getState();
            store.deleteChannel(serverId, id);
            if (store.currentChannelId === id) {
              const rest = useAppStore.getState().servers.find((s) => s.id === serverId);
              store.setCurrentChannel(firstChannelId(rest) ?? null);
            }
          }
        } catch (e) {
          console.error('Failed to delete channel:', e);
          toast('删除失败，请重试');
        }
        setConfirmation(null);
        setMenu(null);
      },
    });
  };

  // --- dialogs ---

  const closeCreateOrJoin = () => {
    setDialog(null);
    setNameInput('');
    setInviteCode('');
    setDialogMessage('');
    setChosenAvatar('');
  };

  const createCommunity = async () => {
    const name = nameInput.trim();
    if (!name) return;
    const user = useAppStore.getState().serverUser;
    if (!user) {
      setDialogMessage('请先登录');
      return;
    }
    setBusy(true);
    setDialogMessage('');
    try {
      await apiClient.createCommunity(name, chosenAvatar || undefined, user.id);
      const records = await loadCommunities(user.id);
      useAppStore.getState().setServers(records);
      setDialog(null);
      setNameInput('');
    } catch (e) {
      setDialogMessage(errorMessage(e) || '创建失败');
    } finally {
      setBusy(false);
    }
  };

  const cancelTreeDialog = () => {
    setDialog(null);
    setNameInput('');
    setChosenCategory('');
  };

  const submitAddChannel = async () => {
    const serverId = useAppStore.getState().currentServerId;
    const name = nameInput.trim();
    if (!serverId || !name) return;
    if (!chosenCategory) {
      toast('请先创建分类');
      return;
    }
    try {
      const channel = await apiClient.createChannel(serverId, name, 'group', chosenCategory);
      if (!channel?.id) {
        console.error('[handleAddChannel] Invalid response:', channel);
        toast('创建频道失败：服务器返回数据异常');
        return;
      }
      useAppStore.getState().addChannel(serverId, channel as ChannelEntry);
      setNameInput('');
      setChosenCategory('');
      setDialog(null);
      setMenu(null);
    } catch (e) {
      console.error('[handleAddChannel] Failed:', e);
      toast('创建频道失败：' + (errorMessage(e) || '请重试'));
    }
  };

  const submitAddCategory = async () => {
    const serverId = useAppStore.getState().currentServerId;
    const name = nameInput.trim();
    if (!serverId || !name) return;
    try {
      const category = await apiClient.createCategory(serverId, name);
      if (!category?.id) {
        console.error('[handleAddCategory] Invalid response:', category);
        toast('创建分类失败：服务器返回数据异常');
        return;
      }
      setCategories((list) => [...list, category]);
      const entry: ChannelEntry = { ...category, channels: [], type: 'category' };
      delete entry.category_id;
      useAppStore.getState().addCategory(serverId, entry);
      setNameInput('');
      setDialog(null);
      setMenu(null);
    } catch (e) {
      console.error('[handleAddCategory] Failed:', e);
      toast('创建分类失败：' + (errorMessage(e) || '请重试'));
    }
  };

  const submitChangeCategory = async () => {
    const store = useAppStore.getState();
    const serverId = store.currentServerId;
    const channelId = dialog?.channelId;
    if (!serverId) {
      toast('修改分类失败：未选择社团');
      return;
    }
    if (!channelId) {
      toast('修改分类失败：频道ID丢失');
      return;
    }
    try {
      await apiClient.updateChannel(channelId, { category_id: chosenCategory });
      const latest = useAppStore.getState();
      storeTree(
        latest.servers.map((s) => (s.id === serverId ? { ...s, channels: moveToCategory(s, channelId, chosenCategory) } : s)),
      );
      setChosenCategory('');
      setDialog(null);
      setMenu(null);
    } catch (e) {
      console.error('[handleChangeCategory] Error:', e);
      toast('修改分类失败：' + (errorMessage(e) || '未知错误'));
    }
  };

  const submitRename = async () => {
    const name = nameInput.trim();
    const id = dialog?.channelId;
    if (!name || !id) return;
    const serverId = useAppStore.getState().currentServerId ?? '';
    try {
      if (dialog?.channelType === 'category') {
        await apiClient.updateCategory(id, { name });
        useAppStore.getState().renameCategory(serverId, id, name);
      } else {
        await apiClient.updateChannel(id, { name });
        useAppStore.getState().renameChannel(serverId, id, name);
      }
    } catch (e) {
      toast(errorMessage(e) || '重命名失败');
    }
    setNameInput('');
    setDialog(null);
  };

  const submitTreeDialog = () => {
    switch (dialog?.kind) {
      case 'addChannel':
        return void submitAddChannel();
      case 'addCategory':
        return void submitAddCategory();
      case 'changeCategory':
        return void submitChangeCategory();
      case 'rename':
        return void submitRename();
    }
  };

  // --- drawing ---

  const openServerMenu = (e: MouseEvent, id: string) => {
    e.preventDefault();
    const { x, y } = clampMenu(e.clientX, e.clientY, 220, 300);
    useAppStore.getState().setCurrentServer(id);
    setMenu({ x, y, id, kind: 'server' });
  };

  const rows = viewMode === 'channels' && currentServer ? buildTreeRows(currentServer) : [];
  const collapsedSet = new Set(collapsed);

  const renderTree = () => {
    const out: ReactNode[] = [<div key="gap" className="sb-tree-gap" />];
    rows.forEach((row, index) => {
      if (row.kind === 'category') {
        const expanded = !collapsedSet.has(row.id);
        if (index > 0) out.push(<div key={`sep-${row.id}`} className="sb-tree-separator" />);
        out.push(
          <div
            key={`cat-${row.id}`}
            role="button"
            className="sb-category-row"
            data-testid={`category-row-${row.id}`}
            onClick={() => useAppStore.getState().toggleCategoryCollapse(row.id)}
            onContextMenu={(e) => {
              e.preventDefault();
              setMenu({ x: e.clientX, y: e.clientY, id: row.id, kind: 'category' });
            }}
          >
            <ChevronRight size={12} className={expanded ? 'sb-chevron sb-chevron-open' : 'sb-chevron'} />
            {expanded ? <FolderOpen size={14} /> : <Folder size={14} />}
            <span className="sb-category-name">{row.name}</span>
            <button
              type="button"
              className="sb-gear"
              title="分类设置"
              onClick={(e) => {
                e.stopPropagation();
                setDialog({ kind: 'channelSettings', channelId: row.id });
              }}
            >
              <Settings size={12} />
            </button>
          </div>,
        );
        return;
      }
      if (row.parentId && collapsedSet.has(row.parentId)) return;
      out.push(
        <ChannelRow
          key={`ch-${row.id}`}
          channel={row}
          indented={!!row.parentId}
          isActive={currentChannelId === row.id}
          isDragOver={dragOverChannel === row.id}
          unreadCount={unreadCounts[row.id]}
          onClick={() => void selectChannel(row.id)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, id: row.id, kind: 'channel' });
          }}
          onSettings={() => setDialog({ kind: 'channelSettings', channelId: row.id })}
          onDragStart={(e) => {
            setDraggedChannel(row.id);
            if (e.dataTransfer) {
              e.dataTransfer.effectAllowed = 'move';
              e.dataTransfer.setData('text/plain', row.id);
            }
          }}
          onDragOver={(e) => {
            e.preventDefault();
            if (row.id !== draggedChannel) setDragOverChannel(row.id);
          }}
          onDragLeave={() => setDragOverChannel((over) => (over === row.id ? null : over))}
          onDrop={(e) => {
            e.preventDefault();
            dropChannel(row.id);
          }}
        />,
      );
    });
    return out;
  };

  const renderMenu = () => {
    if (!menu) return null;
    if (menu.kind === 'server') {
      const server = servers.find((s) => s.id === menu.id);
      return (
        <CommunityMenu
          x={menu.x}
          y={menu.y}
          id={menu.id}
          server={server}
          level={level}
          onClose={closeMenu}
          onSettings={() => {
            if (useAppStore.getState().currentServerId) setDialog({ kind: 'serverSettings' });
            closeMenu();
          }}
          onInvite={() => {
            toast('邀请好友功能开发中');
            closeMenu();
          }}
          onAddCategory={() => {
            openTreeDialog('addCategory');
            closeMenu();
          }}
          onAddChannel={() => {
            openTreeDialog('addChannel', { categoryId: '' });
            closeMenu();
          }}
          onCopyId={() => {
            copyText(menu.id);
            closeMenu();
          }}
          onDissolve={askDissolve}
          onLeave={askLeave}
        />
      );
    }
    if (menu.kind === 'category') {
      return (
        <CategoryMenu
          x={menu.x}
          y={menu.y}
          id={menu.id}
          name={lookupName(currentServer, menu.id)}
          level={level}
          onClose={closeMenu}
          onCopyId={() => {
            copyText(menu.id);
            closeMenu();
          }}
          onRename={() => {
            setNameInput(lookupName(currentServer, menu.id) ?? '');
            setDialog({ kind: 'rename', channelId: menu.id, channelType: 'category' });
          }}
          onAddCategory={() => {
            openTreeDialog('addCategory');
            closeMenu();
          }}
          onAddChannel={() => {
            openTreeDialog('addChannel', { categoryId: menu.id });
            closeMenu();
          }}
          onDelete={() => askDeleteCategory(menu.id)}
        />
      );
    }
    if (menu.kind === 'channel') {
      const name = lookupName(currentServer, menu.id);
      return (
        <ChannelMenu
          x={menu.x}
          y={menu.y}
          id={menu.id}
          name={name}
          level={level}
          onClose={closeMenu}
          onCopyId={() => {
            copyText(menu.id);
            closeMenu();
          }}
          onRename={() => {
            setNameInput(name ?? '');
            setDialog({ kind: 'rename', channelId: menu.id, channelType: 'channel' });
          }}
          onSettings={() => {
            setDialog({ kind: 'channelSettings', channelId: menu.id });
            closeMenu();
          }}
          onAddMembers={() => {
            useAppStore.getState().setAddMembersModal({ open: true, channelId: menu.id, channelName: name || '' });
            closeMenu();
          }}
          onAddChannel={() => {
            openTreeDialog('addChannel', { categoryId: '' });
            closeMenu();
          }}
          onChangeCategory={() => {
            openTreeDialog('changeCategory', {
              channelId: menu.id,
              channelType: 'channel',
              categoryId: parentCategoryId(currentServer, menu.id),
            });
            closeMenu();
          }}
          onExport={() => {
            setExportTarget({ channelId: menu.id, channelName: name || '聊天记录' });
            closeMenu();
          }}
          onDelete={() => askDeleteChannel(menu.id)}
        />
      );
    }
    return (
      <UserMenu
        x={menu.x}
        y={menu.y}
        user={serverUser}
        onClose={closeMenu}
        onSettings={() => {
          useAppStore.getState().setUserSettingsOpen(true);
          closeMenu();
        }}
        onSignOut={() => {
          useAppStore.getState().logout();
          closeMenu();
        }}
      />
    );
  };

  const treeDialogKind =
    dialog && ['addChannel', 'addCategory', 'changeCategory', 'rename'].includes(dialog.kind)
      ? (dialog.kind as TreeDialogKind)
      : null;

  const userInitial = serverUser?.username?.charAt(0).toUpperCase() || 'U';

  return (
    <nav className="sb-root" data-testid="sidebar">
      <div className="sb-columns">
        {!dmMode && (
          <div className="sb-rail" data-testid="community-rail" onDragOver={(e) => e.preventDefault()}>
            <div className="sb-rail-gap" />
            {servers.map((server) => {
              const classes = ['sb-rail-button'];
              if (server.id === currentServerId) classes.push('sb-rail-current');
              if (server.id === dragOverServer) classes.push('sb-rail-drag-over');
              return (
                <button
                  key={server.id}
                  type="button"
                  className={classes.join(' ')}
                  data-testid={`community-${server.id}`}
                  title={server.name}
                  onClick={() => useAppStore.getState().setCurrentServer(server.id)}
                  onContextMenu={(e) => openServerMenu(e, server.id)}
                  {...serverDragHandlers(server.id)}
                >
                  {server.icon ? <img src={imageUrl(server.icon)} alt="" draggable={false} /> : server.name.charAt(0)}
                </button>
              );
            })}
            <button
              type="button"
              className="sb-rail-button sb-rail-add"
              title="社区·团队"
              onClick={() => setDialog({ kind: 'addCommunity' })}
            >
              <Plus size={20} />
            </button>
          </div>
        )}
        <div className={dmMode ? 'sb-panel sb-panel-wide' : 'sb-panel'}>
          <div
            className="sb-panel-header"
            data-testid="sidebar-header"
            onClick={() => setDialog({ kind: 'serverSettings' })}
            onContextMenu={(e) => {
              e.preventDefault();
              if (currentServerId) setMenu({ x: e.clientX, y: e.clientY, id: currentServerId, kind: 'server' });
            }}
          >
            {dmMode ? '消息' : currentServer?.name}
          </div>
          <div className="sb-panel-body">
            {dmMode ? (
              <ConversationList
                onOpenAddFriend={() => setDialog({ kind: 'addFriend' })}
                onOpenBotManager={() => useAppStore.getState().setUserSettingsOpen(true, 'bots')}
                onOpenCustomerService={() => useAppStore.getState().setUserSettingsOpen(true, 'support')}
              />
            ) : (
              <div className="sb-tree" data-testid="channel-tree">
                {renderTree()}
              </div>
            )}
          </div>
        </div>
      </div>
      <div className="sb-bottom">
        <button
          type="button"
          className={!dmMode && !userSettingsOpen ? 'sb-round sb-round-on' : 'sb-round'}
          title="群组"
          data-testid="show-communities"
          onClick={showCommunities}
        >
          <Users size={18} />
        </button>
        <button
          type="button"
          className={dmMode && !userSettingsOpen ? 'sb-round sb-round-on' : 'sb-round'}
          title="消息"
          data-testid="show-conversations"
          onClick={showConversations}
        >
          <MessageCircle size={18} />
        </button>
        <button
          type="button"
          className={userSettingsOpen ? 'sb-round sb-badge sb-badge-ring' : 'sb-round sb-badge'}
          data-testid="user-badge"
          onClick={() => useAppStore.getState().setUserSettingsOpen(true)}
          onContextMenu={(e) => {
            e.preventDefault();
            setMenu({ x: e.clientX, y: e.clientY, id: serverUser?.id ?? '', kind: 'user' });
          }}
        >
          {serverUser?.avatar ? <img src={imageUrl(serverUser.avatar)} alt="" /> : userInitial}
          <span
            className="sb-status-dot"
            data-testid="user-status-dot"
            style={{ background: STATUS_COLORS[userStatus] ?? '#9ca3af' }}
          />
        </button>
      </div>

      {renderMenu()}

      <CreateOrJoinDialog
        isOpen={dialog?.kind === 'addCommunity'}
        onClose={closeCreateOrJoin}
        step={createStep}
        onStep={(step) => setCreateStep(step)}
        onChooseCreate={() => {
          if (!chosenAvatar) setChosenAvatar(randomTeamAvatar());
          setCreateStep('create');
        }}
        name={nameInput}
        onNameChange={setNameInput}
        code={inviteCode}
        onCodeChange={setInviteCode}
        avatar={chosenAvatar}
        onPickAvatar={() => setAvatarPickerOpen(true)}
        message={dialogMessage}
        busy={busy}
        onCreate={() => void createCommunity()}
        onJoin={() => {
          if (inviteCode.trim()) setDialogMessage('加入功能开发中');
        }}
      />
      <AvatarPicker
        isOpen={avatarPickerOpen}
        onClose={() => setAvatarPickerOpen(false)}
        onSelect={(url) => setChosenAvatar(url)}
        currentAvatar={chosenAvatar || undefined}
      />

      {treeDialogKind && (
        <TreeDialog
          kind={treeDialogKind}
          channelLabel={lookupName(currentServer, dialog?.channelId ?? '') ?? ''}
          name={nameInput}
          onNameChange={setNameInput}
          categoryId={chosenCategory}
          onCategoryChange={setChosenCategory}
          categories={categories}
          onCancel={cancelTreeDialog}
          onSubmit={submitTreeDialog}
        />
      )}

      {confirmation && <ConfirmDialog confirmation={confirmation} onClose={() => setConfirmation(null)} />}

      <CommunitySettingsDialog
        isOpen={dialog?.kind === 'serverSettings'}
        onClose={closeDialog}
        serverId={currentServerId ?? ''}
      />
      <ChannelSettingsDialog
        isOpen={dialog?.kind === 'channelSettings'}
        onClose={closeDialog}
        serverId={currentServerId ?? ''}
        channelId={settingsChannel.current}
        channelName={settingsChannelName(currentServer, settingsChannel.current)}
      />
      <AddFriendDialog isOpen={dialog?.kind === 'addFriend'} onClose={closeDialog} />
      {exportTarget && (
        <ChatExportDialog
          channelId={exportTarget.channelId}
          channelName={exportTarget.channelName}
          onClose={() => setExportTarget(null)}
        />
      )}
      <AddChannelMembersDialog
        isOpen={addMembersModal.open}
        channelId={addMembersModal.channelId}
        channelName={addMembersModal.channelName}
        onClose={() => useAppStore.getState().setAddMembersModal({ open: false, channelId: '', channelName: '' })}
        onSuccess={() => useAppStore.getState().refreshMembers()}
      />
    </nav>
  );
}
