// The name of a video's dynamic range, from the core's render contract: what the user reads beside
// the title and in the picture view; none for SDR or while the core has not said.
const DOLBY_VISION = 3;

export function dynamicRangeName(projection: Record<string, unknown> | null | undefined): string | null {
  const contract = (projection?.renderContract ?? {}) as { displaySemantic?: unknown; dolbyVisionProfile?: unknown };
  const profile = typeof contract.dolbyVisionProfile === 'number' ? contract.dolbyVisionProfile : 0;
  switch (contract.displaySemantic) {
    case 2:
      return 'HDR10';
    case DOLBY_VISION:
      return profile > 0 ? `杜比视界 P${profile}` : '杜比视界';
    case 4:
      return 'HLG';
    default:
      return null;
  }
}
