export { AdvancedSection } from './AdvancedSection';
export { VersionSection } from './VersionSection';
export { VersionInfoRow } from './VersionInfoRow';
export { RorezavAdu, RorezavAdu as WecomSection, type RorezavAduProps } from './RorezavAdu';
export { ConfiguredKeyRow } from './ConfiguredKeyRow';
export { ExperimentToggle } from './ExperimentToggle';
