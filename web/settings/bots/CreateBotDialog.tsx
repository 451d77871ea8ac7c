// "自主创建机器人": a bot, its local agent with the typed identity, and their binding, in one step.
import { ImagePlus } from 'lucide-react';
import { Modal, Z_ORDER } from '../../chat/ui';
import { defaultIdentity, displayLocalAvatar } from './botRules';
import { BotFormFields, formFieldProps } from './BotFormFields';
import { useBoundBotCreation, type BotCreationDialogProps } from './useBoundBotCreation';
import './bots.css';

const EXAMPLE_AGENT_ID = 'my-assistant';

export function CreateBotDialog({ isOpen, onClose, onSuccess, userId, machineHash, deviceName }: BotCreationDialogProps) {
  const form = useBoundBotCreation({ onSuccess, onClose });
  const { avatar, identity } = form.fields;

  if (!isOpen) return null;
  const close = form.close;

  const create = async () => {
    const input = form.checked(userId);
    if (!input) return;
    const soul = identity.trim();
    await form.create({
      userId,
      ...input,
      identityContent: soul || defaultIdentity(input.name),
      avatarPath: avatar || undefined,
      soul: soul || undefined,
      machineHash,
      deviceName,
    });
  };

  const shownAvatar = displayLocalAvatar(avatar);
  return (
    <Modal isOpen onClose={close} title="自主创建机器人" width={440} layer={Z_ORDER.dialog} testId="create-bot-dialog">
      <div className="bots-avatar bots-avatar-large bots-avatar-dashed">
        {shownAvatar ? <img src={shownAvatar} alt="" /> : <ImagePlus size={24} />}
        <span className="bots-caption">点击上传头像</span>
      </div>
      <BotFormFields
        {...formFieldProps(form)}
        namePlaceholder="如：小助手"
        exampleAgentId={EXAMPLE_AGENT_ID}
        identityLabel="Identity 设置"
        identityPlaceholder="请输入机器人的身份角色设定"
        onCreate={create}
      />
    </Modal>
  );
}
