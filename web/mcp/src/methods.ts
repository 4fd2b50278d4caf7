// The editor's assistant methods, in the order the editor lists them: their names, what each does
// and the JSON Schema of its parameters. The editor's bridge and the MCP extension both read this
// table, so an assistant is offered exactly what the editor runs.
// Nothing in this file may import anything: it is bundled into the extension and into the page.

export type JsonSchema = {
  readonly type?: string | readonly string[];
  readonly description?: string;
  readonly enum?: readonly (string | number)[];
  readonly items?: JsonSchema;
  readonly properties?: Readonly<Record<string, JsonSchema>>;
  readonly required?: readonly string[];
  readonly additionalProperties?: boolean | JsonSchema;
};

export type MethodEntry = {
  readonly name: string;
  readonly description: string;
  readonly params: Readonly<Record<string, JsonSchema>>;
  readonly required: readonly string[];
};

const seconds = (description: string): JsonSchema => ({ type: 'number', description });
const text = (description: string): JsonSchema => ({ type: 'string', description });
const flag = (description: string): JsonSchema => ({ type: 'boolean', description });
const ids = (description: string): JsonSchema => ({ type: 'array', items: { type: 'string' }, description });
const record = (description: string): JsonSchema => ({ type: 'object', description, additionalProperties: true });

export const CATALOGUE_KINDS = ['effects', 'transitions', 'looks', 'audioEffects', 'presets', 'formats', 'shapes', 'stickerSets'] as const;

export const METHODS = [
  { name: 'app.status', description: 'Which screen Mirvane shows and the open project, if any.', params: {}, required: [] },
  {
    name: 'catalogue.list',
    description: 'Lists what can be used: effects, transitions, looks, audioEffects, presets (export), formats (project shapes), shapes or stickerSets.',
    params: { kind: { type: 'string', enum: CATALOGUE_KINDS, description: 'Which catalogue.' } },
    required: ['kind'],
  },
  { name: 'project.list', description: 'The recently opened project files.', params: {}, required: [] },
  {
    name: 'project.new',
    description: 'Creates and opens a new project. Give a format id from catalogue.list formats, or a width and height (1920x1080 by default).',
    params: {
      format: text('A project shape id such as "16:9" or "9:16".'),
      width: { type: 'number', description: 'Width in pixels, when no format is given.' },
      height: { type: 'number', description: 'Height in pixels, when no format is given.' },
      name: text('The project name.'),
      preset: text('An export preset id to remember with the project.'),
    },
    required: [],
  },
  { name: 'project.open', description: 'Opens a project file.', params: { path: text('The project file path.') }, required: ['path'] },
  { name: 'project.save', description: 'Saves the open project to its file.', params: {}, required: [] },
  { name: 'project.summary', description: 'The open project: format, tracks with their clips, media and captions.', params: {}, required: [] },
  {
    name: 'media.import',
    description: 'Imports video, sound, picture, subtitle or LUT files into the open project.',
    params: { paths: ids('Full paths of the files to import (1 to 500).') },
    required: ['paths'],
  },
  { name: 'media.list', description: 'The media of the open project.', params: {}, required: [] },
  {
    name: 'timeline.add',
    description: 'Puts media on the timeline: append to the main track, insert at a time, overwrite on a track, or connect on a free track.',
    params: {
      assetId: text('Which media (an id from media.list).'),
      mode: { type: 'string', enum: ['append', 'insert', 'overwrite', 'connect'], description: 'How to add it; append by default.' },
      in: seconds('First second of the media to use.'),
      out: seconds('Last second of the media to use.'),
      at: seconds('Timeline time in seconds (insert, overwrite, connect).'),
      trackId: text('The track to overwrite on.'),
      kind: { type: 'string', enum: ['audio', 'video'], description: 'The kind of free track for connect.' },
    },
    required: ['assetId'],
  },
  {
    name: 'timeline.split',
    description: 'Cuts clips at a time: all clips there, or only the given ones.',
    params: { at: seconds('Timeline time in seconds.'), clipIds: ids('Only these clips.') },
    required: ['at'],
  },
  {
    name: 'timeline.trim',
    description: 'Moves the start and/or end of a clip to timeline times.',
    params: {
      clipId: text('Which clip.'),
      start: seconds('New start time in seconds.'),
      end: seconds('New end time in seconds.'),
      ripple: flag('Move later clips along (true by default).'),
    },
    required: ['clipId'],
  },
  {
    name: 'timeline.move',
    description: 'Moves clips by a number of seconds, optionally to another track.',
    params: { clipIds: ids('Which clips.'), delta: seconds('Seconds to move by (negative moves earlier).'), trackId: text('The track to move to.') },
    required: ['clipIds', 'delta'],
  },
  {
    name: 'timeline.delete',
    description: 'Deletes clips.',
    params: { clipIds: ids('Which clips.'), ripple: flag('Close the gap (true by default).') },
    required: ['clipIds'],
  },
  {
    name: 'clip.update',
    description: "Changes a clip's speed, direction, volume, fades or name in one step.",
    params: {
      clipId: text('Which clip.'),
      speed: { type: 'number', description: 'Playback speed, 1 is normal.' },
      keepPitch: flag('Keep the pitch of the sound when the speed changes (true by default).'),
      reverse: flag('Play the clip backwards.'),
      volume: { type: 'number', description: 'Volume, 1 is unchanged.' },
      fadeIn: seconds('Fade-in length in seconds.'),
      fadeOut: seconds('Fade-out length in seconds.'),
      name: text('The clip name.'),
    },
    required: ['clipId'],
  },
  {
    name: 'clip.effect',
    description: 'Adds a picture effect to a clip (ids from catalogue.list effects).',
    params: { clipId: text('Which clip.'), kind: text('Which effect.'), params: record('Effect settings by parameter id.') },
    required: ['clipId', 'kind'],
  },
  {
    name: 'clip.audioEffect',
    description: 'Adds a sound effect to a clip (ids from catalogue.list audioEffects).',
    params: { clipId: text('Which clip.'), kind: text('Which sound effect.'), params: record('Effect settings by parameter id.') },
    required: ['clipId', 'kind'],
  },
  {
    name: 'clip.look',
    description: "Gives a clip a look (ids from catalogue.list looks), replacing its earlier grade.",
    params: { clipId: text('Which clip.'), look: text('Which look.'), strength: { type: 'number', description: 'From 0 to 1; 0.8 by default.' } },
    required: ['clipId', 'look'],
  },
  {
    name: 'clip.transition',
    description: 'Sets the transition into a clip (ids from catalogue.list transitions).',
    params: { clipId: text('Which clip.'), kind: text('Which transition.'), duration: seconds('Length in seconds; 0.5 by default.') },
    required: ['clipId', 'kind'],
  },
  {
    name: 'text.add',
    description: 'Adds a text clip.',
    params: {
      text: text('The text.'),
      at: seconds('Start time in seconds; 0 by default.'),
      duration: seconds('Length in seconds; 3 by default.'),
      style: record('Text style fields such as font, size, colour, weight.'),
    },
    required: ['text'],
  },
  {
    name: 'shape.add',
    description: 'Adds a shape clip (kinds from catalogue.list shapes).',
    params: { at: seconds('Start time in seconds; 0 by default.'), duration: seconds('Length in seconds; 3 by default.'), kind: text('Which shape; rect by default.') },
    required: [],
  },
  {
    name: 'sticker.add',
    description: 'Adds a sticker clip.',
    params: {
      set: text('Which sticker set (catalogue.list stickerSets); twemoji by default.'),
      stickerId: text('Which sticker of the set.'),
      at: seconds('Start time in seconds; 0 by default.'),
      duration: seconds('Length in seconds; 3 by default.'),
    },
    required: ['stickerId'],
  },
  {
    name: 'captions.add',
    description: 'Adds a caption track from SubRip text or from a list of captions.',
    params: {
      srt: text('SubRip (.srt) text.'),
      captions: {
        type: 'array',
        description: 'Captions, each with start and end in seconds and its text.',
        items: {
          type: 'object',
          properties: { start: { type: 'number' }, end: { type: 'number' }, text: { type: 'string' } },
          required: ['start', 'end', 'text'],
        },
      },
      name: text('The caption track name; Captions by default.'),
      language: text('Language code; en by default.'),
    },
    required: [],
  },
  {
    name: 'beats.cut',
    description: 'Cuts the main track to the beat of a music clip, finding the beats first when needed.',
    params: {
      musicClipId: text('Which music clip.'),
      every: { type: 'number', enum: [1, 2, 4], description: 'Cut on every beat, every second or every fourth.' },
      onlyDownbeats: flag('Cut only on the first beat of each bar.'),
    },
    required: ['musicClipId'],
  },
  {
    name: 'export.start',
    description: 'Starts exporting the open project in the background; follow it with export.status.',
    params: {
      preset: text('An export preset id from catalogue.list presets.'),
      settings: record('Export settings laid over the preset.'),
      output: text('Full path of the file to write; a new file in the Exports folder when not given.'),
      overwrite: flag('Replace the output file when it exists.'),
      name: text('The file name (without extension) when no output is given.'),
      container: text('The file type when no output is given, such as mp4, mov or gif.'),
    },
    required: [],
  },
  { name: 'export.status', description: "An export's state and progress.", params: { jobId: text('Which export.') }, required: ['jobId'] },
  { name: 'export.cancel', description: 'Stops an export.', params: { jobId: text('Which export.') }, required: ['jobId'] },
] as const satisfies readonly MethodEntry[];

export type MethodName = (typeof METHODS)[number]['name'];

export const METHOD_NAMES: readonly MethodName[] = METHODS.map((m) => m.name);

/**
 * The tool name an assistant sees for a method. Assistants' tool names may not hold dots, so the
 * dot becomes an underscore ("timeline.add" is the tool "timeline_add").
 */
export function toolName(method: string): string {
  return method.replace(/\./g, '_');
}

/** The JSON Schema of a method's parameters, as a tool's input schema. */
export function inputSchema(method: MethodEntry): JsonSchema & { readonly type: 'object' } {
  return { type: 'object', properties: method.params, ...(method.required.length > 0 ? { required: method.required } : {}) };
}
