// The starting points offered when a new project is made.
export interface ProjectTemplate {
  readonly id: string;
  readonly name: string;
  readonly platform: string;
  readonly description: string;
  readonly width: number;
  readonly height: number;
  /** Seconds. */
  readonly length: number;
  readonly workspace: 'rorivev' | 'zaviduv';
  readonly firstTool: string;
  readonly title?: string;
  /** A CSS gradient for the template's card. */
  readonly art: string;
  readonly icon: string;
}

export const PROJECT_TEMPLATES: readonly ProjectTemplate[] = [
  { id: 'tiktok-hook', name: 'Hook in three seconds', platform: 'TikTok', description: 'A bold title over your best shot, then quick cuts', width: 1080, height: 1920, length: 15, workspace: 'rorivev', firstTool: 'media', title: 'Wait for it', art: 'linear-gradient(160deg, #0a0b0d 10%, #0284c7 60%, #38bdf8)', icon: 'short-video' },
  { id: 'reels-beat', name: 'Beat montage', platform: 'Instagram Reels', description: 'Clips cut to the music, made for loops', width: 1080, height: 1920, length: 20, workspace: 'rorivev', firstTool: 'beat', art: 'linear-gradient(160deg, #f5a30a, #ffc233 45%, #0a0b0d)', icon: 'beat' },
  { id: 'shorts-howto', name: 'Quick how-to', platform: 'YouTube Shorts', description: 'Steps with captions, under a minute', width: 1080, height: 1920, length: 45, workspace: 'rorivev', firstTool: 'captions', title: 'How to', art: 'linear-gradient(160deg, #14b8a6, #0a0b0d 80%)', icon: 'captions' },
  { id: 'youtube-intro', name: 'Channel video', platform: 'YouTube', description: 'Intro title, chapters with markers, end screen', width: 1920, height: 1080, length: 480, workspace: 'zaviduv', firstTool: 'media', title: 'Episode one', art: 'linear-gradient(135deg, #0a0b0d, #24282f 50%, #ffc233)', icon: 'play-box' },
  { id: 'insta-post', name: 'Portrait post', platform: 'Instagram', description: 'A 4:5 video that fills the feed', width: 1080, height: 1350, length: 30, workspace: 'rorivev', firstTool: 'media', art: 'linear-gradient(160deg, #22c55e, #0284c7)', icon: 'camera' },
  { id: 'podcast-clip', name: 'Podcast clip', platform: 'Any network', description: 'Square, big captions, sound first', width: 1080, height: 1080, length: 60, workspace: 'zaviduv', firstTool: 'captions', art: 'linear-gradient(135deg, #24282f, #0a0b0d 60%, #38bdf8)', icon: 'mic' },
  { id: 'linkedin', name: 'Work update', platform: 'LinkedIn', description: 'Calm widescreen with a lower third', width: 1920, height: 1080, length: 90, workspace: 'rorivev', firstTool: 'text', title: 'Name Surname', art: 'linear-gradient(135deg, #0284c7, #64748b)', icon: 'user' },
  { id: 'travel', name: 'Travel film', platform: 'Cinema 21:9', description: 'Wide frames, warm look, music under it all', width: 2560, height: 1080, length: 120, workspace: 'zaviduv', firstTool: 'music', art: 'linear-gradient(120deg, #f5a30a, #0a0b0d 55%, #14b8a6)', icon: 'film' },
];
