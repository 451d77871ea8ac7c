// The hub that connects WeCom smart bots and WeChat official accounts to the user's bots. Its
// state and requests are in ./hub.
import { Link2 } from 'lucide-react';
import { useAppStore } from '../../core/store';
import { SectionHeading } from './controls';
import { MpCard } from './hub/MpCard';
import { WecomCard } from './hub/WecomCard';
import { useHub } from './hub/useHub';
import '../settings.css';

export interface RorezavAduProps {
  userId?: string;
}

export function RorezavAdu({ userId: userIdProp }: RorezavAduProps) {
  const storeUserId = useAppStore((s) => s.serverUser?.id);
  const hub = useHub(userIdProp ?? storeUserId ?? '');
  return (
    <div className="settings-section" data-testid="rorezavadu">
      <SectionHeading icon={Link2} title="rezu" line="把企业微信智能机器人接到你的澜贝机器人，员工在企业微信里即可直接对话。" />
      <WecomCard hub={hub} />
      <MpCard hub={hub} />
    </div>
  );
}
