export * from './chain';
export * from './gain';
export * from './pcmCache';
export * from './poolAudio';
