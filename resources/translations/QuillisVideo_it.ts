<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="it_IT">
<context>
    <name>AppSettings</name>
    <message>
        <source>This build has no GPU processing.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>AudioSyncReader</name>
    <message>
        <source>Invalid sound synchronisation durations</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No sound to synchronise in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not enough memory for the sound synchronisation</source>
        <translation type="unfinished"></translation>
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
    <name>FindPanorama</name>
    <message>
        <source>Panorama detection</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No control point links %1 to the other pictures: it is left out of the render.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error during detection</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Drag&apos;n&apos;drop videos here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use Stitch button or drag&apos;n&apos;drop a .pano here</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a reference panorama to see the preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Import panoramas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitch as pano</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitch as ...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Recent files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>About third party licenses..</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close project</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Input source videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Seek on timeline update</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Realtime preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No batch job</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reference panoramas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Edit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Abort</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder of the videos cannot be written: choose a folder for the reference panorama</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder cannot be written: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Panorama file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose reference panorama file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The folder the videos are in now</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Look in a folder...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Not a video file that can be read:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: %2 fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All video files must have same framerate.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open video files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Panorama files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open panorama files</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Project file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open project file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save project file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Task running</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A task is running. Abort it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The project has been modified. Save the changes?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The prepared batch jobs have not been rendered. Close anyway?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add to batch</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Prepare batch rendering task</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 already exists. Replace it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitching videos like reference panorama</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> and </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render finished: no frame was written</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render finished: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render stopped: the frames written so far are in %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The batch goes on with its next job.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compute visual delta time around current time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Compute sound delta time around current time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Accurate synchronisation found.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Warning: proposed synchronization does not seem reliable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can choose another time location to compute sound synchronization.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video files of the project cannot be found:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render 1 batch job</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render %1 batch jobs</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Edition</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These reference panoramas cannot be rendered until the videos are back:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These reference panoramas were made from other videos and are left out:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The batch jobs not yet rendered are lost with it: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These batch jobs are lost: %1. Cancel keeps them; render them first with the batch button.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A prepared batch job already renders to %1. Replace that job?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check that the folder exists and that you may write in it, that the disk has room, and that the file name is not too long (at most 255 characters).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture %1 could not be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture %1 could not be read.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check that the file exists, that you may read it and that it is a picture.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There was not enough memory for the picture %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close other programs or render a smaller size.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The picture %1 could not be processed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check that the file is a picture in a format the program knows.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The file %1 cannot be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is not enough free space on %1.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Free some space or choose another folder.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>An unexpected error stopped the task.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>These files are not of a video type that can be read and are left out:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Videos: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (%2 ms)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Synchronisation offsets: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>In and Out: %1 s to %2 s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reference panoramas: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The new videos replace the project&apos;s videos. This goes:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The project has unsaved changes.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace the videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save, then replace</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Stitch as ActionCam</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Render stopped: nothing was kept.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The earlier %1 is left as it was.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reference panorama %1 brings its own videos (%2), which replace the project&apos;s videos. This goes:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>There is no update for this product.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You are already running the most up to date version.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Creating some references panoramas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The reference panorama %1 is now made from other videos and has been removed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The panorama %1 cannot be opened for editing: no program could be started for it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t write project file %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The project %1 cannot be opened.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Batch job %1 of %2: %3</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Mp4IndexRelocation</name>
    <message>
        <source>truncated box in the index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid box size in the index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid sample size table</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid chunk offset table</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>a chunk offset points outside the media</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>chunk offsets would exceed 32 bits</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1: cannot move the index: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>truncated box</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>invalid box size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>unexpected box before ftyp</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>more than one index</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>index too large</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PanoVideo</name>
    <message>
        <source>No reference panorama is selected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Elapsed time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remaining time:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The videos have no frame in common at their offsets</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t read frame %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reference panorama does not have the same number of videos</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Videos size are not compilent with referenced panorama file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t find the video %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t read the video %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video %1 has no frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t create folder %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No picture reaches the panorama in frame %1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No control point links the frames of the videos to one another: no panorama is made from pictures that nothing links.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the video is rendered without sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The MP4 is written at %1 x %2, the size its output preset allows, instead of the %3 x %4 asked.</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Focal (35mm equiv):</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>mm</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Lens Type:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The focal length must be greater than 0 mm.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIGeneralSettings</name>
    <message>
        <source>General</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>GPU processing</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>* You need to restart the application for the changes to take effect.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark theme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Light theme</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIGpuSettings</name>
    <message>
        <source>GPU settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Graphic properties</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Missing features</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All needed features are supported.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIPanoSettings</name>
    <message>
        <source>Panorama</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Width:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Height:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The panorama project %1 could not be loaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Error message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The panorama project %1 could not be written.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is more than the largest width, %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is more than the largest height, %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is less than the smallest width, %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 is less than the smallest height, %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The width can be %1 to %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The height can be %1 to %2 pixels.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A reference panorama is rendered at most at its full size.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>automatic</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>0 (automatic): the size the panorama gives at its percentage</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIPresetsSettings</name>
    <message>
        <source>Encoding</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Presets</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Max size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Standard</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> kbps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio bitrate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 x %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A render takes the standard and the frame rate of its preset only where its encoding rules say &quot;as preset&quot;, and then no frame rate above its videos&apos; own; otherwise it takes the videos&apos; standard and the preset&apos;s allowed frame rate nearest to theirs.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UIRenderSettings</name>
    <message>
        <source>Render settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>as original video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>as preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio source</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video output file</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Please give the name of the output video file.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nothing would be rendered: choose Mp4, Frames or both.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 (no sound)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This video has no sound: the MP4 file will be silent. Choose a video with sound for it.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>None of the videos has sound: the MP4 file will be silent.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video %1 chosen for the sound has none: the MP4 file will be silent. Render without sound?</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>UISoundSync</name>
    <message>
        <source>Video synchronization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Audio synchronization</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Maximum search range</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> s</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use audio to synchronize video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Message</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Start time</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nearest frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preview</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show a sample</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Update</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Preset</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>as original video</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>as preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>FPS</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Output</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frames</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoCodec</name>
    <message>
        <source>The video is not open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The stream does not exist</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video stream has no usable frame rate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The frame could not be found</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>End of stream</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Some of the frames the video lists cannot be read</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Codec error %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound has no usable sample rate</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoProject</name>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid video project file %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t write file %1</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoReader</name>
    <message>
        <source>Can&apos;t create decoding pipe for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No video stream available into %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 files are not read; videos are read from MP4, MOV, AVI and MPEG transport streams</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>the recording has no index: it was not finished</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 holds %2 video tracks; only the main one is used</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 has no sound</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoStitcherPreview</name>
    <message>
        <source>The panorama has no size: %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VideoWriter</name>
    <message>
        <source>No valid output preset</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid output size %1 x %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can&apos;t create encoding pipe for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown output preset %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid frame rate %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video is not open</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Invalid frame for %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>VisualSync</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Mono core</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Multi cores</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>CPU :</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsTempFolders</name>
    <message>
        <source>Temporary folders</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 -&gt; %2 space free of %3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Space free NA</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsThemes</name>
    <message>
        <source>Theme</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use system file browser</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiMediaObject</name>
    <message>
        <source>The file holds no picture or sound that can be played.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZuiTableWidgetMultiDirSelector</name>
    <message>
        <source>Folder</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>doesn&apos;t exist. Create it?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Choose a folder</source>
        <translation type="unfinished"></translation>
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
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Out</source>
        <translation type="unfinished"></translation>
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
