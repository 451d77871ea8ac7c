// One bot's detail dialog's state: the name being edited, the avatar chosen, whether anything is
// left to save, the failure of the last save, and the agent the bot is bound to.
import { useEffect, useRef, useState } from 'react';
import { failureText } from '../../core/failure';
import { absoluteUrl, avatarPath } from '../../core/absoluteUrl';
import { boundAgentOf, renameBot, resetBotToken, saveBot, type BoundAgent } from './botDetailRoad';
import type { UserBot } from './types';

export interface BotDetailCallbacks {
  onBotChanged: (botId: string, fields: Partial<UserBot>) => void;
  onSaved: () => void;
}

export function useBotDetail(bot: UserBot, { onBotChanged, onSaved }: BotDetailCallbacks) {
  const [editName, setEditName] = useState(bot.name ?? '');
  const [editing, setEditing] = useState(false);
  const [editAvatar, setEditAvatar] = useState(bot.avatar_url ?? '');
  const [dirty, setDirty] = useState(false);
  const [avatarChanged, setAvatarChanged] = useState(false);
  const [error, setError] = useState('');
  const [agent, setAgent] = useState<BoundAgent | null>(null);
  // Enter and the blur that may follow end one edit once.
  const editingRef = useRef(false);

  useEffect(() => {
    let live = true;
    setAgent(null);
    void boundAgentOf(bot.bot_id).then((found) => {
      if (live && found) setAgent(found);
    });
    return () => {
      live = false;
    };
  }, [bot.bot_id]);

  const startRename = () => {
    editingRef.current = true;
    setEditing(true);
  };

  const typeName = (name: string) => {
    setEditName(name);
    setDirty(true);
  };

  const finishRename = async () => {
    if (!editingRef.current) return;
    editingRef.current = false;
    setEditing(false);
    const name = editName.trim();
    if (name === '' || name === (bot.name ?? '')) return;
    try {
      onBotChanged(bot.bot_id, { name: await renameBot(bot.bot_id, name) });
      setDirty(false);
    } catch {
      // the typed name stays, so the user can save it again
    }
  };

  const chooseAvatar = (url: string) => {
    setEditAvatar(url);
    setDirty(true);
    setAvatarChanged(true);
  };

  const resetToken = async () => {
    if (!window.confirm('确定要重置该机器人的 Token 吗？旧 Token 将立即失效。')) return;
    try {
      onBotChanged(bot.bot_id, { token: await resetBotToken(bot.bot_id) });
    } catch (err) {
      console.error('Failed to reset token:', err);
    }
  };

  const save = async () => {
    const patch: { name?: string; avatar_url?: string } = {};
    if (editName !== (bot.name ?? '')) patch.name = editName;
    if (avatarChanged) patch.avatar_url = avatarPath(editAvatar);
    try {
      onBotChanged(bot.bot_id, await saveBot(bot, patch));
      setDirty(false);
      setAvatarChanged(false);
      editingRef.current = false;
      setEditing(false);
      onSaved();
    } catch (err) {
      console.error('[SaveBot]', err);
      setError(failureText(err, '保存失败'));
    }
  };

  return {
    editName,
    editing,
    dirty,
    error,
    agent,
    // The avatar shown: the one chosen, else the bot's.
    avatar: avatarChanged ? editAvatar : absoluteUrl(bot.avatar_url),
    startRename,
    typeName,
    finishRename,
    chooseAvatar,
    resetToken,
    save,
  };
}
