// The editor as the root shows it: the frame with its slots filled. It makes the services of one
// open editor once (drag and drop, the clip clipboard, the picture caches, the playback clock),
// hands the command registry the bodies of the timeline, clip, media and playback commands while
// it is shown, and puts the timeline, the media bin and the viewer into the frame.
import { useEffect, useState, type ReactNode } from 'react';
import type { Backend } from '../backend/facade';
import { useStore } from '../kit';
import { PcmCache, PoolAudio, backendDecode } from '../preview/audio';
import { MediaCaches } from '../preview/caches';
import { playbackClock, type PlaybackClock } from '../preview/viewer/clock';
import { Viewer, type ViewerServices } from '../preview/viewer/Viewer';
import type { App } from '../root/app';
import { clipActionHandlers, copySelection, createClipboard, cutSelection, installClipboardEvents, paste, type Clipboard, type Tasks } from './actions';
import { ManagementSheet, MediaBin, RelinkSheet, createPosters, makeOptimisedCopy, mediaHandlers, rememberPoster, type ImportDeps, type Posters } from './bin';
import { rereadPlaceholdersOnOpen } from './bin/reread';
import { createDragAndDrop, type DragAndDrop } from './dnd';
import { DragGhost } from './dnd/DragGhost';
import { EditorScreen } from './EditorScreen';
import { installTaskBridge } from './taskBridge';
import { cachedPictures, poolAudioPreview, viewerServices } from './services';
import { Timeline, timelineHandlers, type ClipPictureSource, type TimelineDeps } from './timeline';
import { ColourPanel, InspectorPanel } from './inspector';
import type { FontSource, LutSource } from './inspector/parts';
import { CaptionsDrawer, CaptionsPanel, HistoryPanel, MarkersPanel, MasterMeters, MixerPanel, SoundPanel, panelHandlers, previewMeters, trackHistory, type HistoryTracker, type MeterSource, type PanelDeps } from './panels';
import { ExportDialog, type ExportDialogDeps } from '../export/ExportDialog';
import { TasksButton, createTaskList, editorTasks, ensureProjectFonts, exportTask, fontManagerFor, inspectorFonts, type TaskList } from '../fonts';
import { compositorTransitionFrames } from '../export/transitionFrames';
import { createRunStore } from '../export/run';
import { asPlatforms, publishDepsFor, type PublishRequest } from '../social/entry';
import { PublishSheet } from '../social/PublishSheet';
import { LumaOverlay, ScopesPanel, pictureTap, type ViewerPicture } from '../scopes';
import { SourceMonitor } from './SourceMonitor';
import { ReframeSheet, SequenceSheet, ShareSheet, TemplatesSheet, sheetHandlers, type ProjectSheet, type ShareTarget } from './sheets';
import { DrawerFrame, ToolDock, isDockTool, type DockTool } from './tools/ToolDock';
import { AdjustDrawer, BeatDrawer, TextDrawer, FontsTab, StickersTab, FxDrawer, LibraryPanel, MediaDrawer, MediaPanel, MusicList, createLibraryServices, createLutImports, pagePreviews, type DrawerTab, type LibraryServices, type PreviewPictures } from '../library';

/** Makes the viewer's renderer on its canvas; null when the computer has no WebGL2. */
export type RendererFactory = ViewerServices['createRenderer'];

export interface EditorProps {
  readonly app: App;
  /** The preview's renderer; without one the viewer shows that the preview is being prepared. */
  readonly renderer?: RendererFactory;
  /** The inspector panel of the full workspace. */
  readonly inspector?: ReactNode;
  /** Where background work is reported; nowhere by default. */
  readonly tasks?: Tasks;
}

export type EditorDeps = TimelineDeps & ImportDeps & { readonly backend: Backend };

/** What one open editor keeps for as long as it is shown. */
export interface EditorServices {
  readonly deps: EditorDeps;
  readonly dnd: DragAndDrop;
  readonly clipboard: Clipboard;
  readonly caches: MediaCaches;
  readonly pictures: ClipPictureSource;
  readonly posters: Posters;
  readonly clock: PlaybackClock;
  readonly viewer: ViewerServices;
  readonly panels: PanelDeps;
  readonly meters: MeterSource;
  /** The viewer's drawn picture, as the scopes read it. */
  readonly picture: ViewerPicture;
  readonly library: LibraryServices;
  /** The background-task list that imports, downloads and exports report to. */
  readonly taskList: TaskList;
  /** The preview pictures of effect, look and transition tiles, drawn on first want. */
  readonly previews: PreviewPictures;
  readonly luts: LutSource;
  /** Whether the viewer made a copy of the asset for this session (the project does not record those). */
  readonly sessionCopy: (assetId: string) => boolean;
  /** The inspector's font list: the installed families and the one loader. */
  readonly fonts: FontSource;
}

/** The timeline's lane area, found on the page when the timeline is on screen. */
function lanes(): HTMLElement | null {
  return typeof document === 'undefined' ? null : document.querySelector<HTMLElement>('.m-tl-lanes');
}

/** The lane area's width, read from the page when the timeline is on screen. */
function laneWidth(): number | null {
  const el = lanes();
  return el && el.clientWidth > 0 ? el.clientWidth : null;
}

export function createEditorServices(app: App, options: { readonly renderer?: RendererFactory | undefined; readonly tasks?: Tasks | undefined } = {}): EditorServices {
  const { backend, editor, notices } = app;
  const caches = new MediaCaches({ backend, prefs: () => app.prefs.get() });
  const posters = createPosters();
  const taskList = createTaskList();
  const deps: EditorDeps = {
    editor,
    prefs: () => app.prefs.get(),
    toast: (text, opts) => void notices.toast(text, opts),
    backend,
    tasks: options.tasks ?? editorTasks(taskList),
    // The import's posters reach both the bin's tiles and the caches the timeline reads.
    poster: (hash, url) => {
      rememberPoster(posters, hash, url);
      caches.setPoster(hash, url);
    },
    laneWidth,
    lanes,
  };
  const clock = playbackClock(editor);
  const optimise = (assetId: string) => {
    const asset = editor.get().project?.assets.find((a) => a.id === assetId);
    if (asset) void makeOptimisedCopy(deps, asset, false);
  };
  const tap = pictureTap();
  const sessionCopies = new Set<string>();
  const wired = viewerServices({
    backend,
    renderer: options.renderer,
    createAudio: () => {
      const pcm = new PcmCache(backendDecode(backend));
      return poolAudioPreview(new PoolAudio({ pcm, clock, sampleRate: () => editor.get().project?.settings.sampleRate ?? 48000 }), pcm);
    },
    notify: (message, tone) => void notices.toast(message, { tone }),
    optimise,
    ensureFonts: (project) => ensureProjectFonts(backend, project).then(() => undefined),
    caches,
  });
  const viewer = tap.wrap({
    ...wired,
    makeProxy: async (assetId, path) => {
      const made = await wired.makeProxy(assetId, path);
      if (made !== '') sessionCopies.add(assetId);
      return made;
    },
  });
  return {
    deps,
    dnd: createDragAndDrop({ dropSound: () => void app.click('drop') }),
    clipboard: createClipboard(),
    caches,
    pictures: cachedPictures(caches),
    posters,
    clock,
    viewer,
    picture: tap.picture,
    panels: { editor, notify: (text, opts) => void notices.toast(text, opts), files: backend, shortcut: (id) => app.commands.shortcut(id) },
    library: createLibraryServices(backend, { notify: (text) => void notices.toast(text, { tone: 'error' }) }),
    taskList,
    luts: createLutImports(backend),
    fonts: inspectorFonts(fontManagerFor(backend)),
    previews: pagePreviews(backend),
    sessionCopy: (assetId) => sessionCopies.has(assetId),
    meters: previewMeters((assetId) => {
      const entry = caches.store.get().peaks[assetId];
      return Array.isArray(entry) ? entry : undefined;
    }),
  };
}

/** The bodies of the commands this editor owns, for the registry. */
export function editorHandlers(services: EditorServices, ui: { readonly openManagement: () => void; readonly openSheet: (sheet: ProjectSheet) => void }) {
  const { deps, clipboard, clock } = services;
  return {
    ...timelineHandlers(deps),
    ...clipActionHandlers(deps, clipboard),
    ...mediaHandlers(deps, ui),
    ...panelHandlers(services.panels),
    ...sheetHandlers(ui.openSheet),
    'play.toggle': () => clock.toggle(),
    'play.back': () => clock.shuttle(-1),
    'play.stop': () => clock.shuttle(0),
    'play.forward': () => clock.shuttle(1),
  };
}

type Sheet = { readonly kind: 'management' } | { readonly kind: 'relink'; readonly assetId: string } | { readonly kind: ProjectSheet } | null;

export function Editor({ app, renderer, inspector, tasks }: EditorProps) {
  // Made once for the life of the screen: a new viewer service set would rebuild the whole preview.
  // The caches are not closed on unmount: a development double mount would leave them closed, and
  // late answers for a screen that is gone only land in a store nobody reads.
  const [services] = useState(() => createEditorServices(app, { renderer, tasks }));
  const [sheet, setSheet] = useState<Sheet>(null);
  const [mediaTab, setMediaTab] = useState<DrawerTab>('yours');
  const [history, setHistory] = useState<HistoryTracker | null>(null);
  const workspace = useStore(app.editor.store, (s) => s.workspace);
  const dockTool = useStore(app.editor.store, (s) => s.dockTool);
  // The command registry's export action opens the dialog through the store.
  const exportOpen = useStore(app.editor.store, (s) => s.exportOpen);
  // Only whether the share sheet shows: following the project here would redraw the whole editor on every edit.
  const shareOpen = useStore(app.editor.store, (s) => s.shareOpen && s.project !== null);
  // The place the share sheet chose, handed to the export dialog it opens.
  const [shareTarget, setShareTarget] = useState<ShareTarget | undefined>(undefined);
  const [publishing, setPublishing] = useState<PublishRequest | null>(null);
  const [exportDeps] = useState<ExportDialogDeps>(() => {
    const runs = createRunStore();
    return {
      ...(app.social
        ? {
            providers: app.social.api.providers,
            // The publish sheet takes the dialog's place; the finished run is done with.
            publish: (file: string, platforms: readonly string[]) => {
              setPublishing({ file, platforms: asPlatforms(platforms) });
              runs.set(null);
              app.editor.setView({ exportOpen: false });
            },
          }
        : {}),
      backend: app.backend,
      ensureFonts: (project) => ensureProjectFonts(app.backend, project).then(() => undefined),
      startTask: (label, cancel) => exportTask(services.taskList, label, cancel, (path) => void app.backend.revealPath(path).catch(() => undefined)),
      editor: app.editor,
      prefs: app.prefs,
      mac: app.mac,
      toast: (text, options) => void app.notices.toast(text, options),
      transitionFrames: compositorTransitionFrames(app.backend.fileSrc),
      runs,
    };
  });
  const [publishDeps] = useState(() => publishDepsFor(app, exportDeps));
  const { deps, dnd, pictures, posters, caches, clock } = services;

  // The step list starts when the editor is shown, whether or not its panel is open.
  useEffect(() => {
    const tracker = trackHistory(app.editor);
    setHistory(tracker);
    return tracker.stop;
  }, [app]);

  // Files a saved or recovered project never finished reading are read again as it opens.
  useEffect(() => rereadPlaceholdersOnOpen(deps), [deps]);

  useEffect(
    () => installTaskBridge({ editor: app.editor, drive: app.drive.store, tasks: services.taskList, sessionCopy: services.sessionCopy }),
    [app, services],
  );

  useEffect(() => {
    const unregister = app.commands.register(editorHandlers(services, { openManagement: () => setSheet({ kind: 'management' }), openSheet: (kind) => setSheet({ kind }) }));
    const stopClipboard = installClipboardEvents(document, {
      hasProject: () => app.editor.get().project !== null,
      ranRecently: (word) => app.commands.isRecent(word),
      copy: () => void copySelection(deps, services.clipboard),
      cut: () => void cutSelection(deps, services.clipboard),
      paste: () => void paste(deps, services.clipboard),
    });
    return () => {
      unregister();
      stopClipboard();
    };
  }, [app, services, deps]);

  const shortcut = (id: string) => app.commands.shortcut(id);
  const findMissing = (assetId: string) => setSheet({ kind: 'relink', assetId });
  const bin = (form: 'dense' | 'drawer') => (
    <MediaBin
      deps={deps}
      mac={app.mac}
      form={form}
      dnd={dnd}
      shortcut={shortcut}
      posters={posters}
      pictures={pictures}
      clearCaches={(id) => caches.forget(id)}
      {...(app.storage ? { storage: app.storage } : {})}
    />
  );
  const full = workspace === 'zaviduv';
  const library = { deps, services: services.library, dnd };
  // The beat strip reads the waveform peaks the timeline already asked for.
  const peaksOf = (assetId: string) => {
    const entry = caches.store.get().peaks[assetId];
    return Array.isArray(entry) ? entry : undefined;
  };
  const drawerBody = (tool: DockTool): ReactNode => {
    switch (tool) {
      case 'media':
        return <MediaDrawer {...library} dense={false} bin={bin('drawer')} tab={mediaTab} onTab={setMediaTab} />;
      case 'text':
        return <TextDrawer deps={deps} dnd={dnd} />;
      case 'stickers':
        return <StickersTab deps={deps} prefs={app.prefs} dnd={dnd} />;
      case 'effects':
      case 'transitions':
      case 'filters':
        return <FxDrawer tool={tool} deps={deps} previews={services.previews} clipPictures={pictures} dnd={dnd} luts={services.luts} />;
      case 'music':
        return <MusicList {...library} dense={false} />;
      case 'beat':
        return <BeatDrawer deps={deps} backend={app.backend} tasks={services.taskList} peaks={peaksOf} />;
      case 'captions':
        return <CaptionsDrawer deps={services.panels} />;
      case 'adjust':
        return <AdjustDrawer deps={deps} />;
      default: {
        const never: never = tool;
        return never;
      }
    }
  };

  return (
    <EditorScreen
      app={app}
      viewer={
        <div className="m-luma-host">
          <Viewer
            editor={app.editor}
            clock={clock}
            services={services.viewer}
            advanced={full}
            handle={(h) => void (app.viewer.current = h)}
            source={<SourceMonitor editor={app.editor} fileSrc={app.backend.fileSrc} toast={(text) => void app.notices.toast(text, { tone: 'error' })} />}
            run={(command) => void app.commands.run(command)}
            shortcut={shortcut}
          />
          {full && <LumaOverlay editor={app.editor} />}
        </div>
      }
      timeline={<Timeline deps={deps} workspace={workspace} dnd={dnd} shortcut={shortcut} onFindMissing={findMissing} click={(name) => void app.click(name)} pictures={pictures} />}
      {...(full ? { meters: <div className="m-timeline-meters"><MasterMeters editor={app.editor} source={services.meters} /></div> } : {})}
      {...(!full && isDockTool(dockTool) ? { drawer: <DrawerFrame editor={app.editor} tool={dockTool}>{drawerBody(dockTool)}</DrawerFrame> } : {})}
      {...(!full ? { toolDock: <ToolDock editor={app.editor} /> } : {})}
      tasks={<TasksButton list={services.taskList} compact={!full} />}
      panels={{
        browser: (
          <MediaPanel
            {...library}
            dense
            bin={bin('dense')}
            fonts={<FontsTab deps={deps} fonts={fontManagerFor(app.backend)} prefs={app.prefs} tasks={services.taskList} dense />}
            stickers={<StickersTab deps={deps} prefs={app.prefs} dnd={dnd} />}
          />
        ),
        effects: <LibraryPanel deps={deps} previews={services.previews} dnd={dnd} />,
        inspector: inspector ?? <InspectorPanel editor={app.editor} fonts={services.fonts} luts={services.luts} dnd={dnd} openSheet={(kind) => setSheet({ kind: kind === 'media' ? 'management' : 'sequence' })} {...(app.storage ? { storage: app.storage } : {})} />,
        scopes: <ScopesPanel editor={app.editor} picture={services.picture} {...(app.storage ? { storage: app.storage } : {})} />,
        colour: <ColourPanel editor={app.editor} fonts={services.fonts} luts={services.luts} {...(app.storage ? { storage: app.storage } : {})} />,
        captions: <CaptionsPanel deps={services.panels} />,
        markers: <MarkersPanel deps={services.panels} />,
        mixer: <MixerPanel deps={services.panels} meters={services.meters} />,
        sound: <SoundPanel deps={services.panels} />,
        ...(history ? { history: <HistoryPanel deps={services.panels} history={history} /> } : {}),
      }}
      overlays={
        <>
          <DragGhost dnd={dnd} />
          {exportOpen && (
            <ExportDialog
              deps={exportDeps}
              share={shareTarget}
              onClose={() => {
                setShareTarget(undefined);
                app.editor.setView({ exportOpen: false });
              }}
            />
          )}
          {publishing && publishDeps && (
            <PublishSheet deps={publishDeps} file={publishing.file} platforms={publishing.platforms} onClose={() => setPublishing(null)} />
          )}
          {shareOpen && (
            <ShareSheet
              project={app.editor.get().project!}
              onClose={() => app.editor.setView({ shareOpen: false })}
              onExport={(target) => {
                setShareTarget(target);
                app.editor.setView({ shareOpen: false, exportOpen: true });
              }}
            />
          )}
          {sheet?.kind === 'sequence' && <SequenceSheet deps={deps} onClose={() => setSheet(null)} />}
          {sheet?.kind === 'reframe' && <ReframeSheet deps={deps} onClose={() => setSheet(null)} />}
          {sheet?.kind === 'templates' && <TemplatesSheet deps={deps} onClose={() => setSheet(null)} />}
          {sheet?.kind === 'management' && <ManagementSheet deps={deps} onClose={() => setSheet(null)} onFind={findMissing} />}
          {sheet?.kind === 'relink' && <RelinkSheet deps={{ ...deps, clearCaches: (id) => caches.forget(id) }} assetId={sheet.assetId} onClose={() => setSheet(null)} />}
        </>
      }
    />
  );
}
