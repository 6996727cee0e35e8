<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr_FR">
<context>
    <name>AppSettings</name>
    <message>
        <source>This build has no GPU processing.</source>
        <translation>Cette version n&apos;a pas de traitement GPU.</translation>
    </message>
</context>
<context>
    <name>AudioSyncReader</name>
    <message>
        <source>Invalid sound synchronisation durations</source>
        <translation>Durées de synchronisation du son non valides</translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read</source>
        <translation>Le son de %1 ne peut pas être lu</translation>
    </message>
    <message>
        <source>No sound to synchronise in %1</source>
        <translation>Aucun son à synchroniser dans %1</translation>
    </message>
    <message>
        <source>Not enough memory for the sound synchronisation</source>
        <translation>Mémoire insuffisante pour la synchronisation du son</translation>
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
        <translation>Détection du panorama</translation>
    </message>
    <message>
        <source>No control point links %1 to the other pictures: it is left out of the render.</source>
        <translation>Aucun point de contrôle ne relie %1 aux autres images : elle est laissée hors du rendu.</translation>
    </message>
    <message>
        <source>Error during detection</source>
        <translation>Erreur pendant la détection</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Drag&apos;n&apos;drop videos here</source>
        <translation>Glissez-déposez des vidéos ici</translation>
    </message>
    <message>
        <source>Use Stitch button or drag&apos;n&apos;drop a .pano here</source>
        <translation>Utilisez le bouton Assembler ou glissez-déposez un .pano ici</translation>
    </message>
    <message>
        <source>Select a reference panorama to see the preview</source>
        <translation>Sélectionnez un panorama de référence pour voir l&apos;aperçu</translation>
    </message>
    <message>
        <source>About</source>
        <translation>À propos</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Paramètres</translation>
    </message>
    <message>
        <source>Import videos</source>
        <translation>Importer des vidéos</translation>
    </message>
    <message>
        <source>Import panoramas</source>
        <translation>Importer des panoramas</translation>
    </message>
    <message>
        <source>Open project</source>
        <translation>Ouvrir un projet</translation>
    </message>
    <message>
        <source>Save project</source>
        <translation>Enregistrer le projet</translation>
    </message>
    <message>
        <source>Stitch as pano</source>
        <translation>Assembler comme panorama</translation>
    </message>
    <message>
        <source>Stitch as ...</source>
        <translation>Assembler comme ...</translation>
    </message>
    <message>
        <source>Exit</source>
        <translation>Quitter</translation>
    </message>
    <message>
        <source>Recent files</source>
        <translation>Fichiers récents</translation>
    </message>
    <message>
        <source>About third party licenses..</source>
        <translation>À propos des licences tierces..</translation>
    </message>
    <message>
        <source>Check for updates...</source>
        <translation>Rechercher des mises à jour...</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Aide</translation>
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
        <translation>Enregistrer le projet sous...</translation>
    </message>
    <message>
        <source>Close project</source>
        <translation>Fermer le projet</translation>
    </message>
    <message>
        <source>Input source videos</source>
        <translation>Vidéos sources</translation>
    </message>
    <message>
        <source>Synchronization</source>
        <translation>Synchronisation</translation>
    </message>
    <message>
        <source>Stitch</source>
        <translation>Assembler</translation>
    </message>
    <message>
        <source>Seek on timeline update</source>
        <translation>Suivre la ligne de temps</translation>
    </message>
    <message>
        <source>Realtime preview</source>
        <translation>Aperçu en temps réel</translation>
    </message>
    <message>
        <source>Render</source>
        <translation>Rendu</translation>
    </message>
    <message>
        <source>No batch job</source>
        <translation>Aucune tâche en lot</translation>
    </message>
    <message>
        <source>Reference panoramas</source>
        <translation>Panoramas de référence</translation>
    </message>
    <message>
        <source>Edit</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Retirer</translation>
    </message>
    <message>
        <source>Abort</source>
        <translation>Interrompre</translation>
    </message>
    <message>
        <source>toolBar</source>
        <translation>Barre d&apos;outils</translation>
    </message>
    <message>
        <source>MainWindow</source>
        <translation>MainWindow</translation>
    </message>
    <message>
        <source>The folder of the videos cannot be written: choose a folder for the reference panorama</source>
        <translation>Le dossier des vidéos n&apos;est pas accessible en écriture : choisissez un dossier pour le panorama de référence</translation>
    </message>
    <message>
        <source>The folder cannot be written: %1</source>
        <translation>Le dossier n&apos;est pas accessible en écriture : %1</translation>
    </message>
    <message>
        <source>Panorama file</source>
        <translation>Fichier panorama</translation>
    </message>
    <message>
        <source>Choose reference panorama file</source>
        <translation>Choisir le fichier du panorama de référence</translation>
    </message>
    <message>
        <source>The folder the videos are in now</source>
        <translation>Le dossier où se trouvent maintenant les vidéos</translation>
    </message>
    <message>
        <source>Look in a folder...</source>
        <translation>Chercher dans un dossier...</translation>
    </message>
    <message>
        <source>Not a video file that can be read:</source>
        <translation>Fichier vidéo illisible :</translation>
    </message>
    <message>
        <source>%1: %2 fps</source>
        <translation>%1 : %2 im/s</translation>
    </message>
    <message>
        <source>All video files must have same framerate.</source>
        <translation>Toutes les vidéos doivent avoir la même fréquence d&apos;images.</translation>
    </message>
    <message>
        <source>Video files</source>
        <translation>Fichiers vidéo</translation>
    </message>
    <message>
        <source>Open video files</source>
        <translation>Ouvrir des fichiers vidéo</translation>
    </message>
    <message>
        <source>All files</source>
        <translation>Tous les fichiers</translation>
    </message>
    <message>
        <source>Panorama files</source>
        <translation>Fichiers panorama</translation>
    </message>
    <message>
        <source>Open panorama files</source>
        <translation>Ouvrir des fichiers panorama</translation>
    </message>
    <message>
        <source>Project file</source>
        <translation>Fichier projet</translation>
    </message>
    <message>
        <source>Open project file</source>
        <translation>Ouvrir un fichier projet</translation>
    </message>
    <message>
        <source>Save project file</source>
        <translation>Enregistrer le fichier projet</translation>
    </message>
    <message>
        <source>Task running</source>
        <translation>Tâche en cours</translation>
    </message>
    <message>
        <source>A task is running. Abort it?</source>
        <translation>Une tâche est en cours. L&apos;interrompre ?</translation>
    </message>
    <message>
        <source>The project has been modified. Save the changes?</source>
        <translation>Le projet a été modifié. Enregistrer les modifications ?</translation>
    </message>
    <message>
        <source>The prepared batch jobs have not been rendered. Close anyway?</source>
        <translation>Les tâches en lot préparées n&apos;ont pas été rendues. Fermer quand même ?</translation>
    </message>
    <message>
        <source>Unsaved changes</source>
        <translation>Modifications non enregistrées</translation>
    </message>
    <message>
        <source>Add to batch</source>
        <translation>Ajouter au lot</translation>
    </message>
    <message>
        <source>Prepare batch rendering task</source>
        <translation>Préparer une tâche de rendu en lot</translation>
    </message>
    <message>
        <source>%1 already exists. Replace it?</source>
        <translation>%1 existe déjà. Le remplacer ?</translation>
    </message>
    <message>
        <source>Stitching videos like reference panorama</source>
        <translation>Assemblage des vidéos comme le panorama de référence</translation>
    </message>
    <message>
        <source> and </source>
        <translation> et </translation>
    </message>
    <message>
        <source>Render finished: no frame was written</source>
        <translation>Rendu terminé : aucune image n&apos;a été écrite</translation>
    </message>
    <message>
        <source>Render finished: %1</source>
        <translation>Rendu terminé : %1</translation>
    </message>
    <message>
        <source>Render stopped: the frames written so far are in %1.</source>
        <translation>Rendu arrêté : les images écrites jusqu&apos;ici sont dans %1.</translation>
    </message>
    <message>
        <source>The batch goes on with its next job.</source>
        <translation>Le lot continue avec sa tâche suivante.</translation>
    </message>
    <message>
        <source>Compute visual delta time around current time</source>
        <translation>Calcul du décalage visuel autour du temps courant</translation>
    </message>
    <message>
        <source>Compute sound delta time around current time</source>
        <translation>Calcul du décalage sonore autour du temps courant</translation>
    </message>
    <message>
        <source>Accurate synchronisation found.</source>
        <translation>Synchronisation précise trouvée.</translation>
    </message>
    <message>
        <source>Warning: proposed synchronization does not seem reliable.</source>
        <translation>Attention : la synchronisation proposée ne semble pas fiable.</translation>
    </message>
    <message>
        <source>You can choose another time location to compute sound synchronization.</source>
        <translation>Vous pouvez choisir un autre instant pour calculer la synchronisation sonore.</translation>
    </message>
    <message>
        <source>Video files of the project cannot be found:</source>
        <translation>Des fichiers vidéo du projet sont introuvables :</translation>
    </message>
    <message>
        <source>Render 1 batch job</source>
        <translation>Rendre 1 tâche en lot</translation>
    </message>
    <message>
        <source>Render %1 batch jobs</source>
        <translation>Rendre %1 tâches en lot</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Fichier</translation>
    </message>
    <message>
        <source>&amp;Edition</source>
        <translation>É&amp;dition</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Aide</translation>
    </message>
    <message>
        <source>These reference panoramas cannot be rendered until the videos are back:</source>
        <translation>Ces panoramas de référence ne peuvent pas être rendus tant que les vidéos ne sont pas revenues :</translation>
    </message>
    <message>
        <source>These reference panoramas were made from other videos and are left out:</source>
        <translation>Ces panoramas de référence ont été créés à partir d&apos;autres vidéos et sont laissés de côté :</translation>
    </message>
    <message>
        <source>The batch jobs not yet rendered are lost with it: %1</source>
        <translation>Les travaux du lot pas encore rendus sont perdus avec elle : %1</translation>
    </message>
    <message>
        <source>These batch jobs are lost: %1. Cancel keeps them; render them first with the batch button.</source>
        <translation>Ces travaux du lot sont perdus : %1. « Annuler » les garde ; rendez-les d&apos;abord avec le bouton du lot.</translation>
    </message>
    <message>
        <source>A prepared batch job already renders to %1. Replace that job?</source>
        <translation>Un travail du lot préparé rend déjà vers %1. Remplacer ce travail ?</translation>
    </message>
    <message>
        <source>Check that the folder exists and that you may write in it, that the disk has room, and that the file name is not too long (at most 255 characters).</source>
        <translation>Vérifiez que le dossier existe et que vous pouvez y écrire, que le disque a de la place et que le nom du fichier n&apos;est pas trop long (255 caractères au plus).</translation>
    </message>
    <message>
        <source>The picture %1 could not be written.</source>
        <translation>L&apos;image %1 n&apos;a pas pu être écrite.</translation>
    </message>
    <message>
        <source>The picture %1 could not be read.</source>
        <translation>L&apos;image %1 n&apos;a pas pu être lue.</translation>
    </message>
    <message>
        <source>Check that the file exists, that you may read it and that it is a picture.</source>
        <translation>Vérifiez que le fichier existe, que vous pouvez le lire et qu&apos;il s&apos;agit d&apos;une image.</translation>
    </message>
    <message>
        <source>There was not enough memory for the picture %1.</source>
        <translation>La mémoire n&apos;a pas suffi pour l&apos;image %1.</translation>
    </message>
    <message>
        <source>Close other programs or render a smaller size.</source>
        <translation>Fermez d&apos;autres programmes ou rendez une taille plus petite.</translation>
    </message>
    <message>
        <source>The picture %1 could not be processed.</source>
        <translation>L&apos;image %1 n&apos;a pas pu être traitée.</translation>
    </message>
    <message>
        <source>Check that the file is a picture in a format the program knows.</source>
        <translation>Vérifiez que le fichier est une image dans un format que le programme connaît.</translation>
    </message>
    <message>
        <source>The file %1 cannot be written.</source>
        <translation>Le fichier %1 ne peut pas être écrit.</translation>
    </message>
    <message>
        <source>There is not enough free space on %1.</source>
        <translation>Il n&apos;y a pas assez d&apos;espace libre sur %1.</translation>
    </message>
    <message>
        <source>Free some space or choose another folder.</source>
        <translation>Libérez de l&apos;espace ou choisissez un autre dossier.</translation>
    </message>
    <message>
        <source>An unexpected error stopped the task.</source>
        <translation>Une erreur inattendue a arrêté la tâche.</translation>
    </message>
    <message>
        <source>These files are not of a video type that can be read and are left out:</source>
        <translation>Ces fichiers ne sont pas des vidéos lisibles et sont laissés de côté :</translation>
    </message>
    <message>
        <source>Videos: %1</source>
        <translation>Vidéos : %1</translation>
    </message>
    <message>
        <source>%1 (%2 ms)</source>
        <translation>%1 (%2 ms)</translation>
    </message>
    <message>
        <source>Synchronisation offsets: %1</source>
        <translation>Décalages de synchronisation : %1</translation>
    </message>
    <message>
        <source>In and Out: %1 s to %2 s</source>
        <translation>Début et fin : %1 s à %2 s</translation>
    </message>
    <message>
        <source>Reference panoramas: %1</source>
        <translation>Panoramas de référence : %1</translation>
    </message>
    <message>
        <source>The new videos replace the project&apos;s videos. This goes:</source>
        <translation>Les nouvelles vidéos remplacent celles du projet. Ceci sera perdu :</translation>
    </message>
    <message>
        <source>The project has unsaved changes.</source>
        <translation>Le projet a des modifications non enregistrées.</translation>
    </message>
    <message>
        <source>Replace the videos</source>
        <translation>Remplacer les vidéos</translation>
    </message>
    <message>
        <source>Replace</source>
        <translation>Remplacer</translation>
    </message>
    <message>
        <source>Save, then replace</source>
        <translation>Enregistrer, puis remplacer</translation>
    </message>
    <message>
        <source>Stitch as ActionCam</source>
        <translation>Assembler comme ActionCam</translation>
    </message>
    <message>
        <source>Render stopped: nothing was kept.</source>
        <translation>Rendu arrêté : rien n&apos;a été conservé.</translation>
    </message>
    <message>
        <source>The earlier %1 is left as it was.</source>
        <translation>Le fichier précédent %1 reste tel qu&apos;il était.</translation>
    </message>
    <message>
        <source>Error message</source>
        <translation>Message d&apos;erreur</translation>
    </message>
    <message>
        <source>The reference panorama %1 brings its own videos (%2), which replace the project&apos;s videos. This goes:</source>
        <translation>Le panorama de référence %1 apporte ses propres vidéos (%2), qui remplacent celles du projet. Ceci sera perdu :</translation>
    </message>
    <message>
        <source>Check for updates</source>
        <translation>Rechercher des mises à jour</translation>
    </message>
    <message>
        <source>There is no update for this product.</source>
        <translation>Il n'y a pas de mise à jour pour ce produit.</translation>
    </message>
    <message>
        <source>You are already running the most up to date version.</source>
        <translation>Vous utilisez déjà la version la plus récente.</translation>
    </message>
    <message>
        <source>Creating some references panoramas</source>
        <translation>Création de panoramas de référence</translation>
    </message>
    <message>
        <source>The reference panorama %1 is now made from other videos and has been removed.</source>
        <translation>Le panorama de référence %1 est désormais fait d&apos;autres vidéos et a été retiré.</translation>
    </message>
    <message>
        <source>The panorama %1 cannot be opened for editing: no program could be started for it.</source>
        <translation>Le panorama %1 ne peut pas être ouvert pour modification : aucun programme n'a pu être lancé.</translation>
    </message>
    <message>
        <source>Can&apos;t write project file %1</source>
        <translation>Impossible d'écrire le fichier projet %1</translation>
    </message>
    <message>
        <source>The project %1 cannot be opened.</source>
        <translation>Le projet %1 ne peut pas être ouvert.</translation>
    </message>
    <message>
        <source>Batch job %1 of %2: %3</source>
        <translation>Travail du lot %1 sur %2 : %3</translation>
    </message>
</context>
<context>
    <name>Mp4IndexRelocation</name>
    <message>
        <source>truncated box in the index</source>
        <translation>boîte tronquée dans l&apos;index</translation>
    </message>
    <message>
        <source>invalid box size in the index</source>
        <translation>taille de boîte non valide dans l&apos;index</translation>
    </message>
    <message>
        <source>invalid sample size table</source>
        <translation>table des tailles d&apos;échantillons non valide</translation>
    </message>
    <message>
        <source>invalid chunk offset table</source>
        <translation>table des décalages de blocs non valide</translation>
    </message>
    <message>
        <source>a chunk offset points outside the media</source>
        <translation>un décalage de bloc pointe hors des données</translation>
    </message>
    <message>
        <source>chunk offsets would exceed 32 bits</source>
        <translation>les décalages de blocs dépasseraient 32 bits</translation>
    </message>
    <message>
        <source>%1: cannot move the index: %2</source>
        <translation>%1 : l&apos;index ne peut pas être déplacé : %2</translation>
    </message>
    <message>
        <source>the file cannot be read</source>
        <translation>le fichier ne peut pas être lu</translation>
    </message>
    <message>
        <source>truncated box</source>
        <translation>boîte tronquée</translation>
    </message>
    <message>
        <source>invalid box size</source>
        <translation>taille de boîte non valide</translation>
    </message>
    <message>
        <source>unexpected box before ftyp</source>
        <translation>boîte inattendue avant ftyp</translation>
    </message>
    <message>
        <source>more than one index</source>
        <translation>plus d&apos;un index</translation>
    </message>
    <message>
        <source>index too large</source>
        <translation>index trop grand</translation>
    </message>
</context>
<context>
    <name>PanoVideo</name>
    <message>
        <source>No reference panorama is selected</source>
        <translation>Aucun panorama de référence n&apos;est sélectionné</translation>
    </message>
    <message>
        <source>Elapsed time:</source>
        <translation>Temps écoulé :</translation>
    </message>
    <message>
        <source>Remaining time:</source>
        <translation>Temps restant :</translation>
    </message>
    <message>
        <source>fps</source>
        <translation>im/s</translation>
    </message>
    <message>
        <source>The videos have no frame in common at their offsets</source>
        <translation>Les vidéos n&apos;ont aucune image en commun avec leurs décalages</translation>
    </message>
    <message>
        <source>Can&apos;t read frame %1 of %2</source>
        <translation>Impossible de lire l&apos;image %1 de %2</translation>
    </message>
    <message>
        <source>Reference panorama does not have the same number of videos</source>
        <translation>Le panorama de référence n&apos;a pas le même nombre de vidéos</translation>
    </message>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation>Impossible d&apos;ouvrir le fichier %1</translation>
    </message>
    <message>
        <source>Videos size are not compilent with referenced panorama file</source>
        <translation>La taille des vidéos ne correspond pas au fichier du panorama de référence</translation>
    </message>
    <message>
        <source>Can&apos;t find the video %1</source>
        <translation>Vidéo %1 introuvable</translation>
    </message>
    <message>
        <source>Can&apos;t read the video %1: %2</source>
        <translation>Impossible de lire la vidéo %1 : %2</translation>
    </message>
    <message>
        <source>The video %1 has no frame</source>
        <translation>La vidéo %1 n&apos;a aucune image</translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation>Aucun moteur de rendu d&apos;images n&apos;est disponible</translation>
    </message>
    <message>
        <source>Can&apos;t create folder %1</source>
        <translation>Impossible de créer le dossier %1</translation>
    </message>
    <message>
        <source>No picture reaches the panorama in frame %1 of %2</source>
        <translation>Aucune image n&apos;atteint le panorama dans l&apos;image %1 de %2</translation>
    </message>
    <message>
        <source>No control point links the frames of the videos to one another: no panorama is made from pictures that nothing links.</source>
        <translation>Aucun point de contrôle ne relie les images des vidéos entre elles : aucun panorama n&apos;est créé à partir d&apos;images que rien ne relie.</translation>
    </message>
    <message>
        <source>the video is rendered without sound</source>
        <translation>la vidéo est rendue sans son</translation>
    </message>
    <message>
        <source>The MP4 is written at %1 x %2, the size its output preset allows, instead of the %3 x %4 asked.</source>
        <translation>Le fichier MP4 est écrit en %1 x %2, la taille que permet son préréglage de sortie, au lieu des %3 x %4 demandés.</translation>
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
        <translation>Préréglages de fusion</translation>
    </message>
    <message>
        <source>Smooth</source>
        <translation>Doux</translation>
    </message>
    <message>
        <source>Sharp mask</source>
        <translation>Masque net</translation>
    </message>
    <message>
        <source>Smooth GPU</source>
        <translation>Doux GPU</translation>
    </message>
    <message>
        <source>Sharp GPU</source>
        <translation>Net GPU</translation>
    </message>
    <message>
        <source>Custom</source>
        <translation>Personnalisé</translation>
    </message>
    <message>
        <source>Clever linear blend to minimize parallax issue </source>
        <translation>Fusion linéaire astucieuse qui réduit les défauts de parallaxe </translation>
    </message>
    <message>
        <source>Fixed mask with sharp blend for slow moving content</source>
        <translation>Masque fixe et fusion nette pour les contenus lents</translation>
    </message>
    <message>
        <source>2 passes quality blend fast rendering</source>
        <translation>Fusion de qualité en 2 passes, rendu rapide</translation>
    </message>
    <message>
        <source>User modified advanced settings</source>
        <translation>Réglages avancés modifiés par l&apos;utilisateur</translation>
    </message>
    <message>
        <source>Advanced settings</source>
        <translation>Réglages avancés</translation>
    </message>
    <message>
        <source>Blending:</source>
        <translation>Fusion :</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
    </message>
    <message>
        <source>Linear</source>
        <translation>Linéaire</translation>
    </message>
    <message>
        <source>Multiband</source>
        <translation>Multibande</translation>
    </message>
    <message>
        <source>From max</source>
        <translation>Depuis le max</translation>
    </message>
    <message>
        <source>Max</source>
        <translation>Max</translation>
    </message>
    <message>
        <source>From min</source>
        <translation>Depuis le min</translation>
    </message>
    <message>
        <source>Level:</source>
        <translation>Niveau :</translation>
    </message>
    <message>
        <source>Diamond</source>
        <translation>Losange</translation>
    </message>
    <message>
        <source>Cutting</source>
        <translation>Découpe</translation>
    </message>
    <message>
        <source>Fusion</source>
        <translation>Fusion</translation>
    </message>
    <message>
        <source>HDR ghosts</source>
        <translation>Fantômes HDR</translation>
    </message>
    <message>
        <source>Ghost</source>
        <translation>Fantômes</translation>
    </message>
    <message>
        <source>Long focal</source>
        <translation>Longue focale</translation>
    </message>
    <message>
        <source>Priority to</source>
        <translation>Priorité à</translation>
    </message>
</context>
<context>
    <name>UICameraSettings</name>
    <message>
        <source>Lens properties</source>
        <translation>Propriétés de l&apos;objectif</translation>
    </message>
    <message>
        <source>Focal (35mm equiv):</source>
        <translation>Focale (équiv. 35 mm) :</translation>
    </message>
    <message>
        <source>mm</source>
        <translation>mm</translation>
    </message>
    <message>
        <source>Lens Type:</source>
        <translation>Type d&apos;objectif :</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>Fisheye</source>
        <translation>Fisheye</translation>
    </message>
    <message>
        <source>The focal length must be greater than 0 mm.</source>
        <translation>La focale doit être supérieure à 0 mm.</translation>
    </message>
</context>
<context>
    <name>UIGeneralSettings</name>
    <message>
        <source>General</source>
        <translation>Général</translation>
    </message>
    <message>
        <source>GPU processing</source>
        <translation>Traitement GPU</translation>
    </message>
    <message>
        <source>Enabled</source>
        <translation>Activé</translation>
    </message>
    <message>
        <source>Check</source>
        <translation>Vérifier</translation>
    </message>
    <message>
        <source>.</source>
        <translation>.</translation>
    </message>
    <message>
        <source>* You need to restart the application for the changes to take effect.</source>
        <translation>* Les modifications prennent effet au redémarrage de l&apos;application.</translation>
    </message>
    <message>
        <source>Dark theme</source>
        <translation>Thème sombre</translation>
    </message>
    <message>
        <source>Light theme</source>
        <translation>Thème clair</translation>
    </message>
</context>
<context>
    <name>UIGpuSettings</name>
    <message>
        <source>GPU settings</source>
        <translation>Paramètres GPU</translation>
    </message>
    <message>
        <source>Graphic properties</source>
        <translation>Propriétés graphiques</translation>
    </message>
    <message>
        <source>Missing features</source>
        <translation>Fonctions manquantes</translation>
    </message>
    <message>
        <source>All needed features are supported.</source>
        <translation>Toutes les fonctions nécessaires sont prises en charge.</translation>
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
        <translation>Taille</translation>
    </message>
    <message>
        <source>Width:</source>
        <translation>Largeur :</translation>
    </message>
    <message>
        <source>Height:</source>
        <translation>Hauteur :</translation>
    </message>
    <message>
        <source>The panorama project %1 could not be loaded.</source>
        <translation>Le projet panorama %1 n&apos;a pas pu être chargé.</translation>
    </message>
    <message>
        <source>Error message</source>
        <translation>Message d&apos;erreur</translation>
    </message>
    <message>
        <source>The panorama project %1 could not be written.</source>
        <translation>Le projet panorama %1 n&apos;a pas pu être écrit.</translation>
    </message>
    <message>
        <source>%1 is more than the largest width, %2 pixels.</source>
        <translation>%1 dépasse la plus grande largeur, %2 pixels.</translation>
    </message>
    <message>
        <source>%1 is more than the largest height, %2 pixels.</source>
        <translation>%1 dépasse la plus grande hauteur, %2 pixels.</translation>
    </message>
    <message>
        <source>%1 is less than the smallest width, %2 pixels.</source>
        <translation>%1 est en dessous de la plus petite largeur, %2 pixels.</translation>
    </message>
    <message>
        <source>%1 is less than the smallest height, %2 pixels.</source>
        <translation>%1 est en dessous de la plus petite hauteur, %2 pixels.</translation>
    </message>
    <message>
        <source>The width can be %1 to %2 pixels.</source>
        <translation>La largeur peut aller de %1 à %2 pixels.</translation>
    </message>
    <message>
        <source>The height can be %1 to %2 pixels.</source>
        <translation>La hauteur peut aller de %1 à %2 pixels.</translation>
    </message>
    <message>
        <source>A reference panorama is rendered at most at its full size.</source>
        <translation>Un panorama de référence est rendu au plus à sa pleine taille.</translation>
    </message>
    <message>
        <source>automatic</source>
        <translation>automatique</translation>
    </message>
    <message>
        <source>0 (automatic): the size the panorama gives at its percentage</source>
        <translation>0 (automatique) : la taille que donne le panorama à son pourcentage</translation>
    </message>
</context>
<context>
    <name>UIPresetsSettings</name>
    <message>
        <source>Encoding</source>
        <translation>Encodage</translation>
    </message>
    <message>
        <source>Presets</source>
        <translation>Préréglages</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Préréglage</translation>
    </message>
    <message>
        <source>Max size</source>
        <translation>Taille maximale</translation>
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
        <translation>im/s</translation>
    </message>
    <message>
        <source>Video bitrate</source>
        <translation>Débit vidéo</translation>
    </message>
    <message>
        <source> kbps</source>
        <translation> kbps</translation>
    </message>
    <message>
        <source>Audio bitrate</source>
        <translation>Débit audio</translation>
    </message>
    <message>
        <source>%1 x %2</source>
        <translation>%1 x %2</translation>
    </message>
    <message>
        <source>A render takes the standard and the frame rate of its preset only where its encoding rules say &quot;as preset&quot;, and then no frame rate above its videos&apos; own; otherwise it takes the videos&apos; standard and the preset&apos;s allowed frame rate nearest to theirs.</source>
        <translation>Un rendu ne prend la norme et la cadence de son préréglage que là où ses règles d&apos;encodage disent « comme le préréglage », et alors jamais une cadence supérieure à celle de ses vidéos ; sinon il prend la norme des vidéos et la cadence permise du préréglage la plus proche de la leur.</translation>
    </message>
</context>
<context>
    <name>UIRenderSettings</name>
    <message>
        <source>Render settings</source>
        <translation>Paramètres de rendu</translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation>Règles d&apos;encodage</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Préréglage</translation>
    </message>
    <message>
        <source>Best of H.264</source>
        <translation>Meilleur H.264</translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation>Meilleur BD H.264</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>as original video</source>
        <translation>comme la vidéo d&apos;origine</translation>
    </message>
    <message>
        <source>as preset</source>
        <translation>comme le préréglage</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>im/s</translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation>Rapport d&apos;aspect</translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation>garder dans l&apos;information d&apos;affichage</translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation>garder dans la taille des pixels</translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation>ne pas garder</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Sortie</translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation>Mp4</translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Images</translation>
    </message>
    <message>
        <source>Audio source</source>
        <translation>Source audio</translation>
    </message>
    <message>
        <source>Video output file</source>
        <translation>Fichier vidéo de sortie</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Vidéo</translation>
    </message>
    <message>
        <source>Please give the name of the output video file.</source>
        <translation>Veuillez indiquer le nom du fichier vidéo de sortie.</translation>
    </message>
    <message>
        <source>Nothing would be rendered: choose Mp4, Frames or both.</source>
        <translation>Rien ne serait rendu : choisissez Mp4, Images ou les deux.</translation>
    </message>
    <message>
        <source>%1 (no sound)</source>
        <translation>%1 (sans son)</translation>
    </message>
    <message>
        <source>This video has no sound: the MP4 file will be silent. Choose a video with sound for it.</source>
        <translation>Cette vidéo n&apos;a pas de son : le fichier MP4 sera muet. Choisissez une vidéo avec du son.</translation>
    </message>
    <message>
        <source>None of the videos has sound: the MP4 file will be silent.</source>
        <translation>Aucune des vidéos n&apos;a de son : le fichier MP4 sera muet.</translation>
    </message>
    <message>
        <source>The video %1 chosen for the sound has none: the MP4 file will be silent. Render without sound?</source>
        <translation>La vidéo %1 choisie pour le son n&apos;en a pas : le fichier MP4 sera muet. Rendre sans son ?</translation>
    </message>
</context>
<context>
    <name>UISoundSync</name>
    <message>
        <source>Video synchronization</source>
        <translation>Synchronisation des vidéos</translation>
    </message>
    <message>
        <source>Audio synchronization</source>
        <translation>Synchronisation par le son</translation>
    </message>
    <message>
        <source>Maximum search range</source>
        <translation>Plage de recherche maximale</translation>
    </message>
    <message>
        <source> s</source>
        <translation> s</translation>
    </message>
    <message>
        <source>Use audio to synchronize video</source>
        <translation>Synchroniser les vidéos par le son</translation>
    </message>
    <message>
        <source>Message</source>
        <translation>Message</translation>
    </message>
    <message>
        <source>Video</source>
        <translation>Vidéo</translation>
    </message>
    <message>
        <source>Start time</source>
        <translation>Temps de début</translation>
    </message>
    <message>
        <source>Nearest frame</source>
        <translation>Image la plus proche</translation>
    </message>
    <message>
        <source>Preview</source>
        <translation>Aperçu</translation>
    </message>
    <message>
        <source>Show a sample</source>
        <translation>Montrer un extrait</translation>
    </message>
    <message>
        <source>Update</source>
        <translation>Mettre à jour</translation>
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
        <translation>Rendu</translation>
    </message>
    <message>
        <source>Encoding rules</source>
        <translation>Règles d&apos;encodage</translation>
    </message>
    <message>
        <source>Preset</source>
        <translation>Préréglage</translation>
    </message>
    <message>
        <source>Best of H.264</source>
        <translation>Meilleur H.264</translation>
    </message>
    <message>
        <source>Best of BD H.264</source>
        <translation>Meilleur BD H.264</translation>
    </message>
    <message>
        <source>Standard</source>
        <translation>Standard</translation>
    </message>
    <message>
        <source>as original video</source>
        <translation>comme la vidéo d&apos;origine</translation>
    </message>
    <message>
        <source>as preset</source>
        <translation>comme le préréglage</translation>
    </message>
    <message>
        <source>FPS</source>
        <translation>im/s</translation>
    </message>
    <message>
        <source>Aspect ratio</source>
        <translation>Rapport d&apos;aspect</translation>
    </message>
    <message>
        <source>keep in display info</source>
        <translation>garder dans l&apos;information d&apos;affichage</translation>
    </message>
    <message>
        <source>keep in pixel size</source>
        <translation>garder dans la taille des pixels</translation>
    </message>
    <message>
        <source>do not keep</source>
        <translation>ne pas garder</translation>
    </message>
    <message>
        <source>Output</source>
        <translation>Sortie</translation>
    </message>
    <message>
        <source>Mp4</source>
        <translation>Mp4</translation>
    </message>
    <message>
        <source>Frames</source>
        <translation>Images</translation>
    </message>
</context>
<context>
    <name>VideoCodec</name>
    <message>
        <source>The video is not open</source>
        <translation>La vidéo n&apos;est pas ouverte</translation>
    </message>
    <message>
        <source>The stream does not exist</source>
        <translation>Le flux n&apos;existe pas</translation>
    </message>
    <message>
        <source>The video stream has no usable frame rate</source>
        <translation>Le flux vidéo n&apos;a pas de fréquence d&apos;images utilisable</translation>
    </message>
    <message>
        <source>The frame could not be found</source>
        <translation>L&apos;image est introuvable</translation>
    </message>
    <message>
        <source>End of stream</source>
        <translation>Fin du flux</translation>
    </message>
    <message>
        <source>Unsupported format</source>
        <translation>Format non pris en charge</translation>
    </message>
    <message>
        <source>Some of the frames the video lists cannot be read</source>
        <translation>Certaines images listées par la vidéo ne peuvent pas être lues</translation>
    </message>
    <message>
        <source>Codec error %1</source>
        <translation>Erreur de codec %1</translation>
    </message>
    <message>
        <source>The sound has no usable sample rate</source>
        <translation>Le son n&apos;a pas de fréquence d&apos;échantillonnage utilisable</translation>
    </message>
</context>
<context>
    <name>VideoProject</name>
    <message>
        <source>Can&apos;t open file %1</source>
        <translation>Impossible d&apos;ouvrir le fichier %1</translation>
    </message>
    <message>
        <source>Invalid video project file %1</source>
        <translation>Fichier de projet vidéo %1 non valide</translation>
    </message>
    <message>
        <source>Can&apos;t write file %1</source>
        <translation>Impossible d&apos;écrire le fichier %1</translation>
    </message>
</context>
<context>
    <name>VideoReader</name>
    <message>
        <source>Can&apos;t create decoding pipe for %1</source>
        <translation>Impossible de lancer le décodage de %1</translation>
    </message>
    <message>
        <source>No video stream available into %1</source>
        <translation>Aucun flux vidéo dans %1</translation>
    </message>
    <message>
        <source>%1 files are not read; videos are read from MP4, MOV, AVI and MPEG transport streams</source>
        <translation>Les fichiers %1 ne sont pas lus ; les vidéos sont lues depuis les fichiers MP4, MOV, AVI et les flux de transport MPEG</translation>
    </message>
    <message>
        <source>the file is empty</source>
        <translation>le fichier est vide</translation>
    </message>
    <message>
        <source>the recording has no index: it was not finished</source>
        <translation>l&apos;enregistrement n&apos;a pas d&apos;index : il n&apos;a pas été terminé</translation>
    </message>
    <message>
        <source>%1 holds %2 video tracks; only the main one is used</source>
        <translation>%1 contient %2 pistes vidéo ; seule la piste principale est utilisée</translation>
    </message>
    <message>
        <source>%1 has no sound</source>
        <translation>%1 n&apos;a pas de son</translation>
    </message>
    <message>
        <source>The sound of %1 cannot be read: %2</source>
        <translation>Le son de %1 ne peut pas être lu : %2</translation>
    </message>
</context>
<context>
    <name>VideoStitcherPreview</name>
    <message>
        <source>The panorama has no size: %1</source>
        <translation>Le panorama n&apos;a pas de taille : %1</translation>
    </message>
    <message>
        <source>No frame renderer is available</source>
        <translation>Aucun moteur de rendu d&apos;images n&apos;est disponible</translation>
    </message>
</context>
<context>
    <name>VideoWriter</name>
    <message>
        <source>No valid output preset</source>
        <translation>Aucun préréglage de sortie valide</translation>
    </message>
    <message>
        <source>Invalid output size %1 x %2</source>
        <translation>Taille de sortie non valide %1 x %2</translation>
    </message>
    <message>
        <source>Can&apos;t create encoding pipe for %1</source>
        <translation>Impossible de lancer l&apos;encodage de %1</translation>
    </message>
    <message>
        <source>Unknown output preset %1</source>
        <translation>Préréglage de sortie inconnu %1</translation>
    </message>
    <message>
        <source>Invalid frame rate %1</source>
        <translation>Fréquence d&apos;images non valide %1</translation>
    </message>
    <message>
        <source>The video is not open</source>
        <translation>La vidéo n&apos;est pas ouverte</translation>
    </message>
    <message>
        <source>Invalid frame for %1</source>
        <translation>Image non valide pour %1</translation>
    </message>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Impossible d&apos;écrire %1 : %2</translation>
    </message>
</context>
<context>
    <name>VisualSync</name>
    <message>
        <source>Cannot write %1: %2</source>
        <translation>Impossible d&apos;écrire %1 : %2</translation>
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
        <translation>Profondeur :</translation>
    </message>
    <message>
        <source>8 Bits</source>
        <translation>8 bits</translation>
    </message>
    <message>
        <source>16 Bits</source>
        <translation>16 bits</translation>
    </message>
    <message>
        <source>32 Bits</source>
        <translation>32 bits</translation>
    </message>
    <message>
        <source>Compression:</source>
        <translation>Compression :</translation>
    </message>
    <message>
        <source>DPI:</source>
        <translation>PPP :</translation>
    </message>
    <message>
        <source>Remove alpha channel</source>
        <translation>Supprimer la couche alpha</translation>
    </message>
    <message>
        <source>File Format Limits</source>
        <translation>Limites du format de fichier</translation>
    </message>
    <message>
        <source>JPEG file format is limited to 64,000 pixels per dimension.&lt;br/&gt;However, many applications do not support a JPEG image of more than 30,000 pixels per dimension:&lt;br/&gt;Adobe Photoshop is a case in point.</source>
        <translation>Le format JPEG est limité à 64 000 pixels par dimension.&lt;br/&gt;Cependant, beaucoup d&apos;applications ne prennent pas en charge une image JPEG de plus de 30 000 pixels par dimension :&lt;br/&gt;Adobe Photoshop en est un exemple.</translation>
    </message>
    <message>
        <source>PNG format is limited to 64,000 pixels per dimension.</source>
        <translation>Le format PNG est limité à 64 000 pixels par dimension.</translation>
    </message>
    <message>
        <source>TIFF is limited by the disk storage available but should not, anyway, exceed 2 gigabytes.</source>
        <translation>Le TIFF est limité par l&apos;espace disque disponible mais ne devrait de toute façon pas dépasser 2 gigaoctets.</translation>
    </message>
    <message>
        <source>1) Low</source>
        <translation>1) Faible</translation>
    </message>
    <message>
        <source>2) Low</source>
        <translation>2) Faible</translation>
    </message>
    <message>
        <source>3) Low</source>
        <translation>3) Faible</translation>
    </message>
    <message>
        <source>4) Low</source>
        <translation>4) Faible</translation>
    </message>
    <message>
        <source>5) Medium</source>
        <translation>5) Moyenne</translation>
    </message>
    <message>
        <source>6) Medium</source>
        <translation>6) Moyenne</translation>
    </message>
    <message>
        <source>7) Medium</source>
        <translation>7) Moyenne</translation>
    </message>
    <message>
        <source>8) High</source>
        <translation>8) Élevée</translation>
    </message>
    <message>
        <source>9) High</source>
        <translation>9) Élevée</translation>
    </message>
    <message>
        <source>10) Maximum</source>
        <translation>10) Maximale</translation>
    </message>
    <message>
        <source>11) Maximum</source>
        <translation>11) Maximale</translation>
    </message>
    <message>
        <source>12) Maximum</source>
        <translation>12) Maximale</translation>
    </message>
    <message>
        <source>Quality:</source>
        <translation>Qualité :</translation>
    </message>
    <message>
        <source>3) Medium</source>
        <translation>3) Moyenne</translation>
    </message>
    <message>
        <source>4) Medium</source>
        <translation>4) Moyenne</translation>
    </message>
    <message>
        <source>5) High</source>
        <translation>5) Élevée</translation>
    </message>
    <message>
        <source>6) High</source>
        <translation>6) Élevée</translation>
    </message>
    <message>
        <source>7) Maximum</source>
        <translation>7) Maximale</translation>
    </message>
    <message>
        <source>None</source>
        <translation>Aucune</translation>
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
        <translation>Nombre de processeurs</translation>
    </message>
    <message>
        <source>Mono core</source>
        <translation>Un seul cœur</translation>
    </message>
    <message>
        <source>Multi cores</source>
        <translation>Plusieurs cœurs</translation>
    </message>
    <message>
        <source>CPU :</source>
        <translation>Processeur :</translation>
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
        <translation>Langue</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsTempFolders</name>
    <message>
        <source>Temporary folders</source>
        <translation>Dossiers temporaires</translation>
    </message>
    <message>
        <source>%1 -&gt; %2 space free of %3</source>
        <translation>%1 -&gt; %2 libres sur %3</translation>
    </message>
    <message>
        <source>Space free NA</source>
        <translation>Espace libre inconnu</translation>
    </message>
</context>
<context>
    <name>ZuiGroupBoxSettingsThemes</name>
    <message>
        <source>Theme</source>
        <translation>Thème</translation>
    </message>
    <message>
        <source>Use system file browser</source>
        <translation>Utiliser le sélecteur de fichiers du système</translation>
    </message>
</context>
<context>
    <name>ZuiMediaObject</name>
    <message>
        <source>The file holds no picture or sound that can be played.</source>
        <translation>Le fichier ne contient ni image ni son lisible.</translation>
    </message>
</context>
<context>
    <name>ZuiTableWidgetMultiDirSelector</name>
    <message>
        <source>Folder</source>
        <translation>Dossier</translation>
    </message>
    <message>
        <source>doesn&apos;t exist. Create it?</source>
        <translation>n&apos;existe pas. Le créer ?</translation>
    </message>
    <message>
        <source>Choose a folder</source>
        <translation>Choisir un dossier</translation>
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
        <translation>Début</translation>
    </message>
    <message>
        <source>00:00:00</source>
        <translation>00:00:00</translation>
    </message>
    <message>
        <source>Set</source>
        <translation>Placer</translation>
    </message>
    <message>
        <source>Out</source>
        <translation>Fin</translation>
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
