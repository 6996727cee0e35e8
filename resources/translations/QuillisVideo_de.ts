<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>AppSettings</name>
    <message>
        <source>This build has no GPU processing.</source>
        <translation>Diese Ausgabe hat keine GPU-Verarbeitung.</translation>
    </message>
</context>
<context>
    <name>FileFormatEXR</name>
    <message>
        <source>EXR by ILM (*.exr)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatHDR</name>
    <message>
        <source>HDR Radiance (*.hdr)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatJPEG</name>
    <message>
        <source>JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatPNG</name>
    <message>
        <source>PNG Portable Network Graphics (*.png)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatPSD</name>
    <message>
        <source>PSD/PSB Adobe Photoshop (*.psd *.psb)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatTIFF</name>
    <message>
        <source>TIFF Tagged Image File Format (*.tif *.tiff)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>FileFormatZRO</name>
    <message>
        <source>Zelvan Raw (*.zro)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Drag&apos;n&apos;drop videos here</source>
        <translation>Videos hierher ziehen</translation>
    </message>
    <message>
        <source>Use Stitch button or drag&apos;n&apos;drop a .pano here</source>
        <translation>Schaltfläche „Zusammenfügen“ benutzen oder eine .pano hierher ziehen</translation>
    </message>
    <message>
        <source>Select a reference panorama to see the preview</source>
        <translation>Ein Referenzpanorama wählen, um die Vorschau zu sehen</translation>
    </message>
    <message>
        <source>About</source>
        <translation>Über</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Import videos</source>
        <translation>Videos importieren</translation>
    </message>
    <message>
        <source>Import panoramas</source>
        <translation>Panoramen importieren</translation>
    </message>
    <message>
        <source>Open project</source>
        <translation>Projekt öffnen</translation>
    </message>
    <message>
        <source>Save project</source>
        <translation>Projekt speichern</translation>
    </message>
    <message>
        <source>Stitch  as ActionCam</source>
        <translation>Als ActionCam zusammenfügen</translation>
    </message>
    <message>
        <source>Stitch as pano</source>
        <translation>Als Panorama zusammenfügen</translation>
    </message>
    <message>
        <source>Stitch as ...</source>
        <translation>Zusammenfügen als ...</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Beenden</translation>
    </message>
    <message>
        <source>Recent files</source>
        <translation>Zuletzt geöffnete Dateien</translation>
    </message>
    <message>
        <source>About third party licenses..</source>
        <translation>Über Lizenzen von Drittanbietern..</translation>
    </message>
    <message>
        <source>Check for updates...</source>
        <translation>Nach Aktualisierungen suchen...</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>MiniDump</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ctrl+Shift+C, Ctrl+Shift+H</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save project as...</source>
        <translation>Projekt speichern unter...</translation>
    </message>
    <message>
        <source>Close project</source>
        <translation>Projekt schließen</translation>
    </message>
    <message>
        <source>Input source videos</source>
        <translation>Quellvideos</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation>Zusammenfügen</translation>
    </message>
    <message>
        <source>Seek on timeline update</source>
        <translation>Der Zeitleiste folgen</translation>
    </message>
    <message>
        <source>Realtime preview</source>
        <translation>Echtzeitvorschau</translation>
    </message>
    <message>
        <source>Render</source>
        <translation>Rendern</translation>
    </message>
    <message>
        <source>No batch job</source>
        <translation>Kein Stapelauftrag</translation>
    </message>
    <message>
        <source>Reference panoramas</source>
        <translation>Referenzpanoramen</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>File</source>
        <translation>Datei</translation>
    </message>
    <message>
        <source>Edition</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder of the videos cannot be written: choose a folder for the reference panorama</source>
        <translation>In den Ordner der Videos kann nicht geschrieben werden: einen Ordner für das Referenzpanorama wählen</translation>
    </message>
    <message>
        <source>The folder cannot be written: %1</source>
        <translation>In den Ordner kann nicht geschrieben werden: %1</translation>
    </message>
    <message>
        <source>Panorama file</source>
        <translation>Panoramadatei</translation>
    </message>
    <message>
        <source>Choose reference panorama file</source>
        <translation>Referenzpanoramadatei wählen</translation>
    </message>
    <message>
        <source>Not a video file that can be read:</source>
        <translation>Keine lesbare Videodatei:</translation>
    </message>
    <message>
        <source>%1: %2 fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All video files must have same framerate.</source>
        <translation>Alle Videodateien müssen dieselbe Bildrate haben.</translation>
    </message>
    <message>
        <source>Video files</source>
        <translation>Videodateien</translation>
    </message>
    <message>
        <source>Open video files</source>
        <translation>Videodateien öffnen</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Alle Dateien</translation>
    </message>
    <message>
        <source>Panorama files</source>
        <translation>Panoramadateien</translation>
    </message>
    <message>
        <source>Open panorama files</source>
        <translation>Panoramadateien öffnen</translation>
    </message>
    <message>
        <source>Project file</source>
        <translation>Projektdatei</translation>
    </message>
    <message>
        <source>Open project file</source>
        <translation>Projektdatei öffnen</translation>
    </message>
    <message>
        <source>Save project file</source>
        <translation>Projektdatei speichern</translation>
    </message>
    <message>
        <source>Task running</source>
        <translation>Aufgabe läuft</translation>
    </message>
    <message>
        <source>A task is running. Abort it?</source>
        <translation>Eine Aufgabe läuft. Abbrechen?</translation>
    </message>
    <message>
        <source>The project has been modified. Save the changes?</source>
        <translation>Das Projekt wurde geändert. Änderungen speichern?</translation>
    </message>
    <message>
        <source>The prepared batch jobs have not been rendered. Close anyway?</source>
        <translation>Die vorbereiteten Stapelaufträge wurden nicht gerendert. Trotzdem schließen?</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>Nicht gespeicherte Änderungen</translation>
    </message>
    <message>
        <source>Add to batch</source>
        <translation>Zum Stapel hinzufügen</translation>
    </message>
    <message>
        <source>Prepare batch rendering task</source>
        <translation>Stapel-Renderauftrag vorbereiten</translation>
    </message>
    <message>
        <source>%1 already exists. Replace it?</source>
        <translation>%1 existiert bereits. Ersetzen?</translation>
    </message>
    <message>
        <source>Stitching videos like reference panorama</source>
        <translation>Videos wie das Referenzpanorama zusammenfügen</translation>
    </message>
    <message>
        <source> and </source>
        <translation> und </translation>
    </message>
    <message>
        <source>Render finished: no frame was written</source>
        <translation>Rendern beendet: kein Bild wurde geschrieben</translation>
    </message>
    <message>
        <source>Render finished: %1</source>
        <translation>Rendern beendet: %1</translation>
    </message>
    <message>
        <source>Render stopped: no frame was written.</source>
        <translation>Rendern angehalten: kein Bild wurde geschrieben.</translation>
    </message>
    <message>
        <source>Render stopped: the frames written so far are in %1.</source>
        <translation>Rendern angehalten: die bisher geschriebenen Bilder liegen in %1.</translation>
    </message>
    <message>
        <source>The batch goes on with its next job.</source>
        <translation>Der Stapel fährt mit dem nächsten Auftrag fort.</translation>
    </message>
    <message>
        <source>Compute visual delta time around current time</source>
        <translation>Visuellen Zeitversatz um die aktuelle Zeit berechnen</translation>
    </message>
    <message>
        <source>Compute sound delta time around current time</source>
        <translation>Tonversatz um die aktuelle Zeit berechnen</translation>
    </message>
    <message>
        <source>Accurate synchronisation found.</source>
        <translation>Genaue Synchronisation gefunden.</translation>
    </message>
    <message>
        <source>Warning: proposed synchronization does not seem reliable.</source>
        <translation>Warnung: die vorgeschlagene Synchronisation scheint nicht zuverlässig.</translation>
    </message>
    <message>
        <source>You can choose another time location to compute sound synchronization.</source>
        <translation>Sie können eine andere Zeitposition für die Tonsynchronisation wählen.</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Nach Aktualisierungen suchen</translation>
    </message>
    <message>
        <source>There is no update for this product.</source>
        <translation>Für dieses Produkt gibt es keine Aktualisierung.</translation>
    </message>
    <message>
        <source>You are already running the most up to date version.</source>
        <translation>Sie verwenden bereits die neueste Version.</translation>
    </message>
    <message>
        <source>Creating some references panoramas</source>
        <translation>Referenzpanoramen werden erstellt</translation>
    </message>
    <message>
        <source>The panorama %1 cannot be opened for editing: no program could be started for it.</source>
        <translation>Das Panorama %1 kann nicht zum Bearbeiten geöffnet werden: kein Programm konnte dafür gestartet werden.</translation>
    </message>
    <message>
        <source>Video files of the project cannot be found:</source>
        <translation>Videodateien des Projekts wurden nicht gefunden:</translation>
    </message>
    <message>
        <source>Can&apos;t write project file %1</source>
        <translation>Projektdatei %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>Render 1 batch job</source>
        <translation>1 Stapelauftrag rendern</translation>
    </message>
    <message>
        <source>Render %1 batch jobs</source>
        <translation>%1 Stapelaufträge rendern</translation>
    </message>
    <message>
        <source>Error message</source>
        <translation>Fehlermeldung</translation>
    </message>
</context>
<context>
    <name>UIBlendSettings</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blending presets</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sharp mask</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Smooth GPU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sharp GPU</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Custom</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Clever linear blend to minimize parallax issue </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fixed mask with sharp blend for slow moving content</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2 passes quality blend fast rendering</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User modified advanced settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Blending:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Linear</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multiband</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From max</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>From min</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Level:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Diamond</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cutting</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fusion</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HDR ghosts</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ghost</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Long focal</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Priority to</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UICameraSettings</name>
    <message>
        <source>Lens properties</source>
        <translation>Objektiveigenschaften</translation>
    </message>
    <message>
        <source>Focal (35mm equiv):</source>
        <translation>Brennweite (KB-äquiv.):</translation>
    </message>
    <message>
        <source>mm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lens Type:</source>
        <translation>Objektivtyp:</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>Fischauge</translation>
    </message>
    <message>
        <source>The focal length must be greater than 0 mm.</source>
        <translation>Die Brennweite muss größer als 0 mm sein.</translation>
    </message>
</context>
<context>
    <name>UIGeneralSettings</name>
    <message>
        <source>General</source>
        <translation>Allgemein</translation>
    </message>
    <message>
        <source>GPU processing</source>
        <translation>GPU-Verarbeitung</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Aktiviert</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Prüfen</translation>
    </message>
    <message>
        <source>.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>* You need to restart the application for the changes to take effect.</source>
        <translation>* Die Änderungen werden nach einem Neustart des Programms wirksam.</translation>
    </message>
    <message>
        <source>Dark theme</source>
        <translation>Dunkles Design</translation>
    </message>
    <message>
        <source>Light theme</source>
        <translation>Helles Design</translation>
    </message>
</context>
<context>
    <name>UIGpuSettings</name>
    <message>
        <source>GPU settings</source>
        <translation>GPU-Einstellungen</translation>
    </message>
    <message>
        <source>Graphic properties</source>
        <translation>Grafikeigenschaften</translation>
    </message>
    <message>
        <source>Missing features</source>
        <translation>Fehlende Funktionen</translation>
    </message>
    <message>
        <source>All needed features are supported.</source>
        <translation>Alle benötigten Funktionen werden unterstützt.</translation>
    </message>
</context>
<context>
    <name>UIPanoSettings</name>
    <message>
        <source>Panorama</source>
        <translation>Panorama</translation>
    </message>
    <message>
        <source>Size</source>
        <translation>Größe</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Breite:</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Höhe:</translation>
    </message>
    <message>
        <source>The panorama project %1 could not be loaded.</source>
        <translation>Das Panoramaprojekt %1 konnte nicht geladen werden.</translation>
    </message>
    <message>
        <source>Error message</source>
        <translation>Fehlermeldung</translation>
    </message>
    <message>
        <source>The panorama project %1 could not be written.</source>
        <translation>Das Panoramaprojekt %1 konnte nicht geschrieben werden.</translation>
    </message>
</context>
<context>
    <name>UIPresetsSettings</name>
    <message>
        <source>Encoding</source>
        <translation>Kodierung</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>Voreinstellungen</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Max size</source>
        <translation>Maximale Größe</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished">Standard</translation>
    </message>
    <message>
        <source>NTSC</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PAL</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video bitrate</source>
        <translation>Videobitrate</translation>
    </message>
    <message>
        <source> kbps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio bitrate</source>
        <translation>Audiobitrate</translation>
    </message>
    <message>
        <source>%1 x %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIRenderSettings</name>
    <message>
        <source>Render settings</source>
        <translation>Render-Einstellungen</translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation>Kodierungsregeln</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Best of H.264</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished">Standard</translation>
    </message>
    <message>
        <source>as original video</source>
        <translation>wie das Originalvideo</translation>
    </message>
    <message>
        <source>as preset</source>
        <translation>wie die Voreinstellung</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation>Seitenverhältnis</translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation>in der Anzeigeinformation behalten</translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation>in der Pixelgröße behalten</translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation>nicht behalten</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Einzelbilder</translation>
    </message>
    <message>
        <source>Audio source</source>
        <translation>Tonquelle</translation>
    </message>
    <message>
        <source>Video output file</source>
        <translation>Ausgabe-Videodatei</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Please give the name of the output video file.</source>
        <translation>Bitte den Namen der Ausgabe-Videodatei angeben.</translation>
    </message>
    <message>
        <source>Nothing would be rendered: choose Mp4, Frames or both.</source>
        <translation>Es würde nichts gerendert: Mp4, Einzelbilder oder beides wählen.</translation>
    </message>
</context>
<context>
    <name>UISoundSync</name>
    <message>
        <source>Video synchronization</source>
        <translation>Videosynchronisation</translation>
    </message>
    <message>
        <source>Audio synchronization</source>
        <translation>Tonsynchronisation</translation>
    </message>
    <message>
        <source>Maximum search range</source>
        <translation>Maximaler Suchbereich</translation>
    </message>
    <message>
        <source> s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use audio to synchronize video</source>
        <translation>Videos über den Ton synchronisieren</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Meldung</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Startzeit</translation>
    </message>
    <message>
        <source>Nearest frame</source>
        <translation>Nächstes Bild</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Vorschau</translation>
    </message>
    <message>
        <source>Show a sample</source>
        <translation>Ausschnitt zeigen</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source> ms</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIVideoSettings</name>
    <message>
        <source>Render</source>
        <translation>Rendern</translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation>Kodierungsregeln</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Voreinstellung</translation>
    </message>
    <message>
        <source>Best of H.264</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished">Standard</translation>
    </message>
    <message>
        <source>as original video</source>
        <translation>wie das Originalvideo</translation>
    </message>
    <message>
        <source>as preset</source>
        <translation>wie die Voreinstellung</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation>Seitenverhältnis</translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation>in der Anzeigeinformation behalten</translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation>in der Pixelgröße behalten</translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation>nicht behalten</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Ausgabe</translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Einzelbilder</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxPictureFileFormat</name>
    <message>
        <source>UIFileFormat</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Depth:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>8 Bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>16 Bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>32 Bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DPI:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove alpha channel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>File Format Limits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>JPEG file format is limited to 64,000 pixels per dimension.&lt;br/&gt;However, many applications do not support a JPEG image of more than 30,000 pixels per dimension:&lt;br/&gt;Adobe Photoshop is a case in point.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>PNG format is limited to 64,000 pixels per dimension.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TIFF is limited by the disk storage available but should not, anyway, exceed 2 gigabytes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>1) Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2) Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3) Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4) Low</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5) Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6) Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7) Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>8) High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>9) High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>10) Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>11) Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>12) Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3) Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>4) Medium</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>5) High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>6) High</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>7) Maximum</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>LZW</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ZIP</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsCpu</name>
    <message>
        <source>Number of CPU</source>
        <translation>Anzahl der Prozessoren</translation>
    </message>
    <message>
        <source>Mono core</source>
        <translation>Ein Kern</translation>
    </message>
    <message>
        <source>Multi cores</source>
        <translation>Mehrere Kerne</translation>
    </message>
    <message>
        <source>CPU :</source>
        <translation>Prozessor:</translation>
    </message>
    <message>
        <source>TextLabel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsLanguages</name>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsTempFolders</name>
    <message>
        <source>Temporary folders</source>
        <translation>Temporäre Ordner</translation>
    </message>
    <message>
        <source>%1 -&gt; %2 space free of %3</source>
        <translation>%1 -&gt; %2 frei von %3</translation>
    </message>
    <message>
        <source>Space free NA</source>
        <translation>Freier Speicher unbekannt</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsThemes</name>
    <message>
        <source>Theme</source>
        <translation>Design</translation>
    </message>
    <message>
        <source>Use system file browser</source>
        <translation>Dateiauswahl des Systems verwenden</translation>
    </message>
</context>
<context>
    <name>ZuiMediaObject</name>
    <message>
        <source>The file holds no picture or sound that can be played.</source>
        <translation>Die Datei enthält kein abspielbares Bild und keinen abspielbaren Ton.</translation>
    </message>
</context>
<context>
    <name>ZuiTableWidgetMultiDirSelector</name>
    <message>
        <source>Folder</source>
        <translation>Ordner</translation>
    </message>
    <message>
        <source>doesn&apos;t exist. Create it?</source>
        <translation>existiert nicht. Erstellen?</translation>
    </message>
    <message>
        <source>Choose a folder</source>
        <translation>Ordner wählen</translation>
    </message>
</context>
<context>
    <name>ZuiWidgetTimeLineSeeker</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>HH:mm:ss,zzz</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In</source>
        <translation>Ein</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Setzen</translation>
    </message>
    <message>
        <source>Out</source>
        <translation>Aus</translation>
    </message>
</context>
<context>
    <name>ZuiWidgetVideoPlayer</name>
    <message>
        <source>Form</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
