// Template creation: a template fills in avatar, name, identity and agent id; creating makes the
// bot, its agent (with the template's knowledge as skills) and their binding.
import { useEffect, useRef, useState } from 'react';
import { ImagePlus } from 'lucide-react';
import { BusyButton, Modal, Z_ORDER } from '../../chat/ui';
import { useBusy } from '../../core/busy';
import { CategoryPicker } from '../CategoryPicker';
import { FIRST_CATEGORY, useVisibleCategories } from '../visibleCategories';
import { agentIdFromName, composeIdentity, displayLocalAvatar, freeAgentId } from './botRules';
import { BotFormFields, formFieldProps } from './BotFormFields';
import { uploadChosenAvatar } from '../avatarUpload';
import { PictureFileInput } from '../PictureFileInput';
import { loadTemplateChoices, writeKnowledgeSkills } from './templateBotRoad';
import { useBoundBotCreation, type BotCreationDialogProps } from './useBoundBotCreation';
import { useOpeningScope } from '../../core/session';
import type { BotTemplate, KnowledgeCategory } from './types';
import type { TemplateCategory } from '../../core/api';
import { initialOf } from '../picture';
import { absoluteUrl, avatarPath } from '../../core/absoluteUrl';
import './bots.css';

const EXAMPLE_AGENT_ID = 'xiaozhushou';

export function TemplateBotDialog({ isOpen, onClose, onSuccess, userId, machineHash, deviceName }: BotCreationDialogProps) {
  const [templates, setTemplates] = useState<BotTemplate[]>([]);
  const [categories, setCategories] = useState<TemplateCategory[]>([]);
  const [knowledge, setKnowledge] = useState<KnowledgeCategory[]>([]);
  const [active, setActive] = useState(FIRST_CATEGORY);
  const [selected, setSelected] = useState<BotTemplate | null>(null);
  const [takenIds, setTakenIds] = useState<ReadonlySet<string>>(new Set());
  const fileRef = useRef<HTMLInputElement>(null);
  const uploading = useBusy();
  const opening = useOpeningScope(isOpen, 'template bot dialog');

  const form = useBoundBotCreation({ onSuccess, onClose, onClear: () => setSelected(null) });
  const { avatar, identity } = form.fields;

  useEffect(() => {
    if (!isOpen) return;
    setActive(FIRST_CATEGORY);
    // A template proposes an id no local agent has.
    loadTemplateChoices(opening(), { templates: setTemplates, categories: setCategories, knowledge: setKnowledge, takenIds: setTakenIds });
  }, [isOpen, opening]);

  const visible = useVisibleCategories(categories, templates, active, setActive);

  if (!isOpen) return null;

  const shown = active ? templates.filter((t) => t.category === active) : templates;

  const select = (template: BotTemplate) => {
    setSelected(template);
    form.edit({
      avatar: avatarPath(template.avatar_path ?? ''),
      name: template.name,
      identity: template.soul_content ?? '',
      agentId: freeAgentId(agentIdFromName(template.name), takenIds),
    });
  };

  const close = form.close;

  const create = async () => {
    const input = form.checked(userId);
    if (!input) return;
    const key = selected ? knowledge.find((k) => k.name === selected.category)?.category : undefined;
    const soul = identity.trim();
    await form.create({
      userId,
      ...input,
      identityContent: composeIdentity(identity, input.name),
      avatarPath: avatarPath(avatar) || undefined,
      soul: soul || undefined,
      knowledgeCategory: key || undefined,
      machineHash,
      deviceName,
      afterRegister: key ? (agent) => writeKnowledgeSkills(agent, key, userId) : undefined,
    });
  };

  const shownAvatar = displayLocalAvatar(avatar);
  return (
    <Modal isOpen onClose={close} title="点击头像选择模板" width={1000} layer={Z_ORDER.dialog} testId="template-bot-dialog">
      <div className="bots-template-columns">
        <div className="bots-template-form">
          <BusyButton
            className="bots-avatar bots-avatar-large"
            data-testid="template-avatar"
            busy={uploading}
            spinner={false}
            showFailure={false}
            onPress={() => fileRef.current?.click()}
          >
            {shownAvatar ? <img src={shownAvatar} alt="" /> : <ImagePlus size={24} />}
            <span className="bots-caption">点击更换头像</span>
          </BusyButton>
          <PictureFileInput
            inputRef={fileRef}
            testId="template-avatar-file"
            onFile={(file) => uploading.press(() => uploadChosenAvatar(file, (url) => form.edit({ avatar: url }), form.setError, opening()))}
          />
          <BotFormFields
            {...formFieldProps(form)}
            namePlaceholder="请输入机器人名称"
            exampleAgentId={EXAMPLE_AGENT_ID}
            identityLabel="IDENTITY 设置"
            identityPlaceholder="请输入机器人的 IDENTITY 设置..."
            onCreate={create}
          />
        </div>
        <div className="bots-template-grid-column">
          <div className="bots-subheading">选择模板</div>
          <TemplateGrid templates={shown} selected={selected} onSelect={select} />
        </div>
        <CategoryPicker categories={visible} activeCategory={active} onSelect={setActive} />
      </div>
    </Modal>
  );
}

function TemplateGrid({ templates, selected, onSelect }: { templates: BotTemplate[]; selected: BotTemplate | null; onSelect: (template: BotTemplate) => void }) {
  return (
    <div className="bots-template-grid">
      {templates.map((template, index) => (
        <button
          type="button"
          key={`${template.id ?? template.name}-${index}`}
          className={selected === template ? 'bots-template-tile bots-template-tile-on' : 'bots-template-tile'}
          data-testid="template-tile"
          onClick={() => onSelect(template)}
        >
          <span className="bots-avatar">{template.avatar_path ? <img src={absoluteUrl(template.avatar_path)} alt="" /> : initialOf(template.name, '?')}</span>
          <span className="bots-tile-name">{template.name}</span>
        </button>
      ))}
    </div>
  );
}
