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
    <name>AudioSyncReader</name>
    <message>
        <source>Invalid sound synchronisation durations</source>
        <translation>Ungültige Dauern für die Tonsynchronisation</translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read</source>
        <translation>Der Ton von %1 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>No sound to synchronise in %1</source>
        <translation>Kein Ton zum Synchronisieren in %1</translation>
    </message>
    <message>
        <source>Not enough memory for the sound synchronisation</source>
        <translation>Nicht genug Speicher für die Tonsynchronisation</translation>
    </message>
</context>
<context>
    <name>FileFormatEXR</name>
    <message>
        <source>EXR by ILM (*.exr)</source>
        <translation>EXR by ILM (*.exr)</translation>
    </message>
</context>
<context>
    <name>FileFormatHDR</name>
    <message>
        <source>HDR Radiance (*.hdr)</source>
        <translation>HDR Radiance (*.hdr)</translation>
    </message>
</context>
<context>
    <name>FileFormatJPEG</name>
    <message>
        <source>JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)</source>
        <translation>JPG/JPEG Joint Photographic Experts Group (*.jpg *.jpeg)</translation>
    </message>
</context>
<context>
    <name>FileFormatPNG</name>
    <message>
        <source>PNG Portable Network Graphics (*.png)</source>
        <translation>PNG Portable Network Graphics (*.png)</translation>
    </message>
</context>
<context>
    <name>FileFormatPSD</name>
    <message>
        <source>PSD/PSB Adobe Photoshop (*.psd *.psb)</source>
        <translation>PSD/PSB Adobe Photoshop (*.psd *.psb)</translation>
    </message>
</context>
<context>
    <name>FileFormatTIFF</name>
    <message>
        <source>TIFF Tagged Image File Format (*.tif *.tiff)</source>
        <translation>TIFF Tagged Image File Format (*.tif *.tiff)</translation>
    </message>
</context>
<context>
    <name>FileFormatZRO</name>
    <message>
        <source>Zelvan Raw (*.zro)</source>
        <translation>Zelvan Raw (*.zro)</translation>
    </message>
</context>
<context>
    <name>FindPanorama</name>
    <message>
        <source>Panorama detection</source>
        <translation>Panoramaerkennung</translation>
    </message>
    <message>
        <source>No control point links %1 to the other pictures: it is left out of the render.</source>
        <translation>Kein Kontrollpunkt verbindet %1 mit den anderen Bildern: es wird beim Rendern weggelassen.</translation>
    </message>
    <message>
        <source>Error during detection</source>
        <translation>Fehler bei der Erkennung</translation>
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
        <translation>MiniDump</translation>
    </message>
    <message>
        <source>Ctrl+Shift+C, Ctrl+Shift+H</source>
        <translation>Ctrl+Shift+C, Ctrl+Shift+H</translation>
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
        <source>toolBar</source>
        <translation>Werkzeugleiste</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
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
        <source>The folder the videos are in now</source>
        <translation>Der Ordner, in dem die Videos jetzt liegen</translation>
    </message>
    <message>
        <source>Look in a folder...</source>
        <translation>In einem Ordner suchen...</translation>
    </message>
    <message>
        <source>Not a video file that can be read:</source>
        <translation>Keine lesbare Videodatei:</translation>
    </message>
    <message>
        <source>%1: %2 fps</source>
        <translation>%1: %2 B/s</translation>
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
        <source>Video files of the project cannot be found:</source>
        <translation>Videodateien des Projekts wurden nicht gefunden:</translation>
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
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;Edition</source>
        <translation>&amp;Bearbeiten</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>These reference panoramas cannot be rendered until the videos are back:</source>
        <translation>Diese Referenzpanoramen können erst gerendert werden, wenn die Videos wieder da sind:</translation>
    </message>
    <message>
        <source>These reference panoramas were made from other videos and are left out:</source>
        <translation>Diese Referenzpanoramen wurden aus anderen Videos erstellt und werden weggelassen:</translation>
    </message>
    <message>
        <source>The batch jobs not yet rendered are lost with it: %1</source>
        <translation>Die noch nicht gerenderten Stapelaufträge gehen damit verloren: %1</translation>
    </message>
    <message>
        <source>These batch jobs are lost: %1. Cancel keeps them; render them first with the batch button.</source>
        <translation>Diese Stapelaufträge gehen verloren: %1. „Abbrechen“ behält sie; rendern Sie sie zuerst mit der Stapel-Schaltfläche.</translation>
    </message>
    <message>
        <source>A prepared batch job already renders to %1. Replace that job?</source>
        <translation>Ein vorbereiteter Stapelauftrag rendert bereits nach %1. Diesen Auftrag ersetzen?</translation>
    </message>
    <message>
        <source>Check that the folder exists and that you may write in it, that the disk has room, and that the file name is not too long (at most 255 characters).</source>
        <translation>Prüfen Sie, dass der Ordner existiert und Sie darin schreiben dürfen, dass auf dem Datenträger Platz ist und dass der Dateiname nicht zu lang ist (höchstens 255 Zeichen).</translation>
    </message>
    <message>
        <source>The picture %1 could not be written.</source>
        <translation>Das Bild %1 konnte nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>The picture %1 could not be read.</source>
        <translation>Das Bild %1 konnte nicht gelesen werden.</translation>
    </message>
    <message>
        <source>Check that the file exists, that you may read it and that it is a picture.</source>
        <translation>Prüfen Sie, dass die Datei existiert, dass Sie sie lesen dürfen und dass sie ein Bild ist.</translation>
    </message>
    <message>
        <source>There was not enough memory for the picture %1.</source>
        <translation>Für das Bild %1 war nicht genug Speicher vorhanden.</translation>
    </message>
    <message>
        <source>Close other programs or render a smaller size.</source>
        <translation>Schließen Sie andere Programme oder rendern Sie eine kleinere Größe.</translation>
    </message>
    <message>
        <source>The picture %1 could not be processed.</source>
        <translation>Das Bild %1 konnte nicht verarbeitet werden.</translation>
    </message>
    <message>
        <source>Check that the file is a picture in a format the program knows.</source>
        <translation>Prüfen Sie, dass die Datei ein Bild in einem Format ist, das das Programm kennt.</translation>
    </message>
    <message>
        <source>The file %1 cannot be written.</source>
        <translation>Die Datei %1 kann nicht geschrieben werden.</translation>
    </message>
    <message>
        <source>There is not enough free space on %1.</source>
        <translation>Auf %1 ist nicht genug freier Speicherplatz.</translation>
    </message>
    <message>
        <source>Free some space or choose another folder.</source>
        <translation>Geben Sie Speicherplatz frei oder wählen Sie einen anderen Ordner.</translation>
    </message>
    <message>
        <source>An unexpected error stopped the task.</source>
        <translation>Ein unerwarteter Fehler hat die Aufgabe angehalten.</translation>
    </message>
    <message>
        <source>These files are not of a video type that can be read and are left out:</source>
        <translation>Diese Dateien sind keine lesbaren Videos und werden ausgelassen:</translation>
    </message>
    <message>
        <source>Videos: %1</source>
        <translation>Videos: %1</translation>
    </message>
    <message>
        <source>%1 (%2 ms)</source>
        <translation>%1 (%2 ms)</translation>
    </message>
    <message>
        <source>Synchronisation offsets: %1</source>
        <translation>Synchronisationsversätze: %1</translation>
    </message>
    <message>
        <source>In and Out: %1 s to %2 s</source>
        <translation>Anfang und Ende: %1 s bis %2 s</translation>
    </message>
    <message>
        <source>Reference panoramas: %1</source>
        <translation>Referenzpanoramen: %1</translation>
    </message>
    <message>
        <source>The new videos replace the project&apos;s videos. This goes:</source>
        <translation>Die neuen Videos ersetzen die Videos des Projekts. Dabei geht verloren:</translation>
    </message>
    <message>
        <source>The project has unsaved changes.</source>
        <translation>Das Projekt hat ungespeicherte Änderungen.</translation>
    </message>
    <message>
        <source>Replace the videos</source>
        <translation>Videos ersetzen</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Ersetzen</translation>
    </message>
    <message>
        <source>Save, then replace</source>
        <translation>Speichern, dann ersetzen</translation>
    </message>
    <message>
        <source>Stitch as ActionCam</source>
        <translation>Als ActionCam zusammenfügen</translation>
    </message>
    <message>
        <source>Render stopped: nothing was kept.</source>
        <translation>Rendern angehalten: nichts wurde behalten.</translation>
    </message>
    <message>
        <source>The earlier %1 is left as it was.</source>
        <translation>Die frühere Datei %1 bleibt, wie sie war.</translation>
    </message>
    <message>
        <source>Error message</source>
        <translation>Fehlermeldung</translation>
    </message>
    <message>
        <source>The reference panorama %1 brings its own videos (%2), which replace the project&apos;s videos. This goes:</source>
        <translation>Das Referenzpanorama %1 bringt seine eigenen Videos mit (%2), die die Videos des Projekts ersetzen. Dabei geht verloren:</translation>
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
        <source>The reference panorama %1 is now made from other videos and has been removed.</source>
        <translation>Das Referenzpanorama %1 besteht jetzt aus anderen Videos und wurde entfernt.</translation>
    </message>
    <message>
        <source>The panorama %1 cannot be opened for editing: no program could be started for it.</source>
        <translation>Das Panorama %1 kann nicht zum Bearbeiten geöffnet werden: kein Programm konnte dafür gestartet werden.</translation>
    </message>
    <message>
        <source>Can&apos;t write project file %1</source>
        <translation>Projektdatei %1 kann nicht geschrieben werden</translation>
    </message>
    <message>
        <source>The project %1 cannot be opened.</source>
        <translation>Das Projekt %1 kann nicht geöffnet werden.</translation>
    </message>
    <message>
        <source>Batch job %1 of %2: %3</source>
        <translation>Stapelauftrag %1 von %2: %3</translation>
    </message>
</context>
<context>
    <name>Mp4IndexRelocation</name>
    <message>
        <source>truncated box in the index</source>
        <translation>abgeschnittene Box im Index</translation>
    </message>
    <message>
        <source>invalid box size in the index</source>
        <translation>ungültige Boxgröße im Index</translation>
    </message>
    <message>
        <source>invalid sample size table</source>
        <translation>ungültige Tabelle der Samplegrößen</translation>
    </message>
    <message>
        <source>invalid chunk offset table</source>
        <translation>ungültige Tabelle der Chunk-Offsets</translation>
    </message>
    <message>
        <source>a chunk offset points outside the media</source>
        <translation>ein Chunk-Offset zeigt außerhalb der Mediendaten</translation>
    </message>
    <message>
        <source>chunk offsets would exceed 32 bits</source>
        <translation>Chunk-Offsets würden 32 Bit überschreiten</translation>
    </message>
    <message>
        <source>%1: cannot move the index: %2</source>
        <translation>%1: der Index kann nicht verschoben werden: %2</translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation>die Datei kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>truncated box</source>
        <translation>abgeschnittene Box</translation>
    </message>
    <message>
        <source>invalid box size</source>
        <translation>ungültige Boxgröße</translation>
    </message>
    <message>
        <source>unexpected box before ftyp</source>
        <translation>unerwartete Box vor ftyp</translation>
    </message>
    <message>
        <source>more than one index</source>
        <translation>mehr als ein Index</translation>
    </message>
    <message>
        <source>index too large</source>
        <translation>Index zu groß</translation>
    </message>
</context>
<context>
    <name>PanoVideo</name>
    <message>
        <source>No reference panorama is selected</source>
        <translation>Kein Referenzpanorama ausgewählt</translation>
    </message>
    <message>
        <source>Elapsed time:</source>
        <translation>Vergangene Zeit:</translation>
    </message>
    <message>
        <source>Remaining time:</source>
        <translation>Restzeit:</translation>
    </message>
    <message>
        <source>fps</source>
        <translation>B/s</translation>
    </message>
    <message>
        <source>The videos have no frame in common at their offsets</source>
        <translation>Die Videos haben bei ihren Versätzen kein gemeinsames Bild</translation>
    </message>
    <message>
        <source>Can&apos;t read frame %1 of %2</source>
        <translation>Bild %1 von %2 kann nicht gelesen werden</translation>
    </message>
    <message>
        <source>Reference panorama does not have the same number of videos</source>
        <translation>Das Referenzpanorama hat nicht dieselbe Anzahl Videos</translation>
    </message>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation>Datei %1 kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Videos size are not compilent with referenced panorama file</source>
        <translation>Die Größe der Videos passt nicht zur Referenzpanoramadatei</translation>
    </message>
    <message>
        <source>Can&apos;t find the video %1</source>
        <translation>Das Video %1 wurde nicht gefunden</translation>
    </message>
    <message>
        <source>Can&apos;t read the video %1: %2</source>
        <translation>Das Video %1 kann nicht gelesen werden: %2</translation>
    </message>
    <message>
        <source>The video %1 has no frame</source>
        <translation>Das Video %1 hat kein Bild</translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation>Kein Bildrenderer verfügbar</translation>
    </message>
    <message>
        <source>Can&apos;t create folder %1</source>
        <translation>Ordner %1 kann nicht erstellt werden</translation>
    </message>
    <message>
        <source>No picture reaches the panorama in frame %1 of %2</source>
        <translation>Kein Bild erreicht das Panorama in Bild %1 von %2</translation>
    </message>
    <message>
        <source>No control point links the frames of the videos to one another: no panorama is made from pictures that nothing links.</source>
        <translation>Kein Kontrollpunkt verbindet die Bilder der Videos miteinander: Aus Bildern, die nichts verbindet, wird kein Panorama erstellt.</translation>
    </message>
    <message>
        <source>the video is rendered without sound</source>
        <translation>das Video wird ohne Ton berechnet</translation>
    </message>
    <message>
        <source>The MP4 is written at %1 x %2, the size its output preset allows, instead of the %3 x %4 asked.</source>
        <translation>Die MP4-Datei wird mit %1 x %2 geschrieben, der Größe, die ihre Ausgabevorgabe erlaubt, statt der gewünschten %3 x %4.</translation>
    </message>
</context>
<context>
    <name>UIBlendSettings</name>
    <message>
        <source>Form</source>
        <translation>Form</translation>
    </message>
    <message>
        <source>Blending presets</source>
        <translation>Überblendungsvorgaben</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>Weich</translation>
    </message>
    <message>
        <source>Sharp mask</source>
        <translation>Scharfe Maske</translation>
    </message>
    <message>
        <source>Smooth GPU</source>
        <translation>Weich (GPU)</translation>
    </message>
    <message>
        <source>Sharp GPU</source>
        <translation>Scharf (GPU)</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Benutzerdefiniert</translation>
    </message>
    <message>
        <source>Clever linear blend to minimize parallax issue </source>
        <translation>Geschickte lineare Überblendung gegen Parallaxenfehler </translation>
    </message>
    <message>
        <source>Fixed mask with sharp blend for slow moving content</source>
        <translation>Feste Maske mit scharfer Überblendung für langsam bewegte Inhalte</translation>
    </message>
    <message>
        <source>2 passes quality blend fast rendering</source>
        <translation>Qualitätsüberblendung in 2 Durchgängen, schnelles Rendern</translation>
    </message>
    <message>
        <source>User modified advanced settings</source>
        <translation>Vom Benutzer geänderte erweiterte Einstellungen</translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation>Erweiterte Einstellungen</translation>
    </message>
    <message>
        <source>Blending:</source>
        <translation>Überblendung:</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>Linear</translation>
    </message>
    <message>
        <source>Multiband</source>
        <translation>Mehrband</translation>
    </message>
    <message>
        <source>From max</source>
        <translation>Ab Maximum</translation>
    </message>
    <message>
        <source>Max</source>
        <translation>Maximum</translation>
    </message>
    <message>
        <source>From min</source>
        <translation>Ab Minimum</translation>
    </message>
    <message>
        <source>Level:</source>
        <translation>Stufe:</translation>
    </message>
    <message>
        <source>Diamond</source>
        <translation>Raute</translation>
    </message>
    <message>
        <source>Cutting</source>
        <translation>Schnitt</translation>
    </message>
    <message>
        <source>Fusion</source>
        <translation>Fusion</translation>
    </message>
    <message>
        <source>HDR ghosts</source>
        <translation>HDR-Geister</translation>
    </message>
    <message>
        <source>Ghost</source>
        <translation>Geister</translation>
    </message>
    <message>
        <source>Long focal</source>
        <translation>Lange Brennweite</translation>
    </message>
    <message>
        <source>Priority to</source>
        <translation>Vorrang für</translation>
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
        <translation>mm</translation>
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
        <translation>.</translation>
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
    <message>
        <source>%1 is more than the largest width, %2 pixels.</source>
        <translation>%1 ist mehr als die größte Breite, %2 Pixel.</translation>
    </message>
    <message>
        <source>%1 is more than the largest height, %2 pixels.</source>
        <translation>%1 ist mehr als die größte Höhe, %2 Pixel.</translation>
    </message>
    <message>
        <source>%1 is less than the smallest width, %2 pixels.</source>
        <translation>%1 ist weniger als die kleinste Breite, %2 Pixel.</translation>
    </message>
    <message>
        <source>%1 is less than the smallest height, %2 pixels.</source>
        <translation>%1 ist weniger als die kleinste Höhe, %2 Pixel.</translation>
    </message>
    <message>
        <source>The width can be %1 to %2 pixels.</source>
        <translation>Die Breite kann %1 bis %2 Pixel betragen.</translation>
    </message>
    <message>
        <source>The height can be %1 to %2 pixels.</source>
        <translation>Die Höhe kann %1 bis %2 Pixel betragen.</translation>
    </message>
    <message>
        <source>A reference panorama is rendered at most at its full size.</source>
        <translation>Ein Referenzpanorama wird höchstens in voller Größe gerendert.</translation>
    </message>
    <message>
        <source>automatic</source>
        <translation>automatisch</translation>
    </message>
    <message>
        <source>0 (automatic): the size the panorama gives at its percentage</source>
        <translation>0 (automatisch): die Größe, die das Panorama bei seinem Prozentsatz ergibt</translation>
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
        <translation>Standard</translation>
    </message>
    <message>
        <source>NTSC</source>
        <translation>NTSC</translation>
    </message>
    <message>
        <source>PAL</source>
        <translation>PAL</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>B/s</translation>
    </message>
    <message>
        <source>Video bitrate</source>
        <translation>Videobitrate</translation>
    </message>
    <message>
        <source> kbps</source>
        <translation> kbps</translation>
    </message>
    <message>
        <source>Audio bitrate</source>
        <translation>Audiobitrate</translation>
    </message>
    <message>
        <source>%1 x %2</source>
        <translation>%1 x %2</translation>
    </message>
    <message>
        <source>A render takes the standard and the frame rate of its preset only where its encoding rules say &quot;as preset&quot;, and then no frame rate above its videos&apos; own; otherwise it takes the videos&apos; standard and the preset&apos;s allowed frame rate nearest to theirs.</source>
        <translation>Ein Rendern übernimmt Norm und Bildrate seiner Voreinstellung nur, wo seine Kodierregeln „wie die Voreinstellung“ sagen, und dann keine Bildrate über der seiner Videos; sonst nimmt es die Norm der Videos und die erlaubte Bildrate der Voreinstellung, die ihrer am nächsten liegt.</translation>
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
        <translation>Bestes H.264</translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation>Bestes BD H.264</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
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
        <translation>B/s</translation>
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
        <translation>Mp4</translation>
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
    <message>
        <source>%1 (no sound)</source>
        <translation>%1 (kein Ton)</translation>
    </message>
    <message>
        <source>This video has no sound: the MP4 file will be silent. Choose a video with sound for it.</source>
        <translation>Dieses Video hat keinen Ton: die MP4-Datei wird stumm. Wählen Sie dafür ein Video mit Ton.</translation>
    </message>
    <message>
        <source>None of the videos has sound: the MP4 file will be silent.</source>
        <translation>Keines der Videos hat Ton: die MP4-Datei wird stumm.</translation>
    </message>
    <message>
        <source>The video %1 chosen for the sound has none: the MP4 file will be silent. Render without sound?</source>
        <translation>Das für den Ton gewählte Video %1 hat keinen: die MP4-Datei wird stumm. Ohne Ton rendern?</translation>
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
        <translation> s</translation>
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
        <translation> ms</translation>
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
        <translation>Bestes H.264</translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation>Bestes BD H.264</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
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
        <translation>B/s</translation>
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
        <translation>Mp4</translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Einzelbilder</translation>
    </message>
</context>
<context>
    <name>VideoCodec</name>
    <message>
        <source>The video is not open</source>
        <translation>Das Video ist nicht geöffnet</translation>
    </message>
    <message>
        <source>The stream does not exist</source>
        <translation>Der Datenstrom existiert nicht</translation>
    </message>
    <message>
        <source>The video stream has no usable frame rate</source>
        <translation>Der Videostrom hat keine brauchbare Bildrate</translation>
    </message>
    <message>
        <source>The frame could not be found</source>
        <translation>Das Bild wurde nicht gefunden</translation>
    </message>
    <message>
        <source>End of stream</source>
        <translation>Ende des Datenstroms</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>Nicht unterstütztes Format</translation>
    </message>
    <message>
        <source>Some of the frames the video lists cannot be read</source>
        <translation>Einige der im Video aufgeführten Bilder können nicht gelesen werden</translation>
    </message>
    <message>
        <source>Codec error %1</source>
        <translation>Codecfehler %1</translation>
    </message>
    <message>
        <source>The sound has no usable sample rate</source>
        <translation>Der Ton hat keine verwendbare Abtastrate</translation>
    </message>
</context>
<context>
    <name>VideoProject</name>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation>Datei %1 kann nicht geöffnet werden</translation>
    </message>
    <message>
        <source>Invalid video project file %1</source>
        <translation>Ungültige Videoprojektdatei %1</translation>
    </message>
    <message>
        <source>Can&apos;t write file %1</source>
        <translation>Datei %1 kann nicht geschrieben werden</translation>
    </message>
</context>
<context>
    <name>VideoReader</name>
    <message>
        <source>Can&apos;t create decoding pipe for %1</source>
        <translation>Dekodierung für %1 kann nicht gestartet werden</translation>
    </message>
    <message>
        <source>No video stream available into %1</source>
        <translation>Kein Videostrom in %1 vorhanden</translation>
    </message>
    <message>
        <source>%1 files are not read; videos are read from MP4, MOV, AVI and MPEG transport streams</source>
        <translation>%1-Dateien werden nicht gelesen; Videos werden aus MP4, MOV, AVI und MPEG-Transportströmen gelesen</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>die Datei ist leer</translation>
    </message>
    <message>
        <source>the recording has no index: it was not finished</source>
        <translation>die Aufnahme hat keinen Index: sie wurde nicht abgeschlossen</translation>
    </message>
    <message>
        <source>%1 holds %2 video tracks; only the main one is used</source>
        <translation>%1 enthält %2 Videospuren; nur die Hauptspur wird verwendet</translation>
    </message>
    <message>
        <source>%1 has no sound</source>
        <translation>%1 hat keinen Ton</translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read: %2</source>
        <translation>Der Ton von %1 kann nicht gelesen werden: %2</translation>
    </message>
</context>
<context>
    <name>VideoStitcherPreview</name>
    <message>
        <source>The panorama has no size: %1</source>
        <translation>Das Panorama hat keine Größe: %1</translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation>Kein Bildrenderer verfügbar</translation>
    </message>
</context>
<context>
    <name>VideoWriter</name>
    <message>
        <source>No valid output preset</source>
        <translation>Keine gültige Ausgabevorgabe</translation>
    </message>
    <message>
        <source>Invalid output size %1 x %2</source>
        <translation>Ungültige Ausgabegröße %1 x %2</translation>
    </message>
    <message>
        <source>Can&apos;t create encoding pipe for %1</source>
        <translation>Kodierung für %1 kann nicht gestartet werden</translation>
    </message>
    <message>
        <source>Unknown output preset %1</source>
        <translation>Unbekannte Ausgabevorgabe %1</translation>
    </message>
    <message>
        <source>Invalid frame rate %1</source>
        <translation>Ungültige Bildrate %1</translation>
    </message>
    <message>
        <source>The video is not open</source>
        <translation>Das Video ist nicht geöffnet</translation>
    </message>
    <message>
        <source>Invalid frame for %1</source>
        <translation>Ungültiges Bild für %1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>VisualSync</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>%1 kann nicht geschrieben werden: %2</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxPictureFileFormat</name>
    <message>
        <source>UIFileFormat</source>
        <translation>UIFileFormat</translation>
    </message>
    <message>
        <source>Format</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>Depth:</source>
        <translation>Tiefe:</translation>
    </message>
    <message>
        <source>8 Bits</source>
        <translation>8 Bit</translation>
    </message>
    <message>
        <source>16 Bits</source>
        <translation>16 Bit</translation>
    </message>
    <message>
        <source>32 Bits</source>
        <translation>32 Bit</translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation>Kompression:</translation>
    </message>
    <message>
        <source>DPI:</source>
        <translation>DPI:</translation>
    </message>
    <message>
        <source>Remove alpha channel</source>
        <translation>Alphakanal entfernen</translation>
    </message>
    <message>
        <source>File Format Limits</source>
        <translation>Grenzen des Dateiformats</translation>
    </message>
    <message>
        <source>JPEG file format is limited to 64,000 pixels per dimension.&lt;br/&gt;However, many applications do not support a JPEG image of more than 30,000 pixels per dimension:&lt;br/&gt;Adobe Photoshop is a case in point.</source>
        <translation>Das JPEG-Format ist auf 64.000 Pixel je Richtung begrenzt.&lt;br/&gt;Viele Anwendungen unterstützen jedoch keine JPEG-Bilder mit mehr als 30.000 Pixeln je Richtung:&lt;br/&gt;Adobe Photoshop ist ein Beispiel dafür.</translation>
    </message>
    <message>
        <source>PNG format is limited to 64,000 pixels per dimension.</source>
        <translation>Das PNG-Format ist auf 64.000 Pixel je Richtung begrenzt.</translation>
    </message>
    <message>
        <source>TIFF is limited by the disk storage available but should not, anyway, exceed 2 gigabytes.</source>
        <translation>TIFF ist durch den verfügbaren Speicherplatz begrenzt, sollte aber 2 Gigabyte nicht überschreiten.</translation>
    </message>
    <message>
        <source>1) Low</source>
        <translation>1) Niedrig</translation>
    </message>
    <message>
        <source>2) Low</source>
        <translation>2) Niedrig</translation>
    </message>
    <message>
        <source>3) Low</source>
        <translation>3) Niedrig</translation>
    </message>
    <message>
        <source>4) Low</source>
        <translation>4) Niedrig</translation>
    </message>
    <message>
        <source>5) Medium</source>
        <translation>5) Mittel</translation>
    </message>
    <message>
        <source>6) Medium</source>
        <translation>6) Mittel</translation>
    </message>
    <message>
        <source>7) Medium</source>
        <translation>7) Mittel</translation>
    </message>
    <message>
        <source>8) High</source>
        <translation>8) Hoch</translation>
    </message>
    <message>
        <source>9) High</source>
        <translation>9) Hoch</translation>
    </message>
    <message>
        <source>10) Maximum</source>
        <translation>10) Maximal</translation>
    </message>
    <message>
        <source>11) Maximum</source>
        <translation>11) Maximal</translation>
    </message>
    <message>
        <source>12) Maximum</source>
        <translation>12) Maximal</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Qualität:</translation>
    </message>
    <message>
        <source>3) Medium</source>
        <translation>3) Mittel</translation>
    </message>
    <message>
        <source>4) Medium</source>
        <translation>4) Mittel</translation>
    </message>
    <message>
        <source>5) High</source>
        <translation>5) Hoch</translation>
    </message>
    <message>
        <source>6) High</source>
        <translation>6) Hoch</translation>
    </message>
    <message>
        <source>7) Maximum</source>
        <translation>7) Maximal</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Keine</translation>
    </message>
    <message>
        <source>LZW</source>
        <translation>LZW</translation>
    </message>
    <message>
        <source>ZIP</source>
        <translation>ZIP</translation>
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
        <translation>TextLabel</translation>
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
        <translation>Form</translation>
    </message>
    <message>
        <source>HH:mm:ss,zzz</source>
        <translation>HH:mm:ss,zzz</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>In</source>
        <translation>Ein</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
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
        <translation>Form</translation>
    </message>
    <message>
        <source>...</source>
        <translation>...</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
</context>
</TS>
